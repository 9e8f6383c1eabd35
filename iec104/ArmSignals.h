#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

class TTagSignalList;

// The station's signals: every mapped discrete input of the Modbus slave is a
// single point, every mapped holding register a measured value, with the
// slave address as common address of ASDU and the register address as
// information object address. A discrete input may also carry a command
// address, which makes its signal controllable.

enum : quint8 { kArmSinglePoint = 3, kArmMeasured = 4 };

struct TArmRec {
    qint32 station = 1;
    qint32 second = 1;
    QString name;               // commands are written to the variable of this name
    quint8 kind = 0;            // kArmSinglePoint or kArmMeasured
    QString text;
    qint32 monitorCommonAddress = 0;
    qint32 monitorObjectAddress = 0;
    qint32 commandCommonAddress = 0;
    qint32 commandObjectAddress = 0;
    quint32 flags = 0;

    void SetAddresses(int monitorCa, int monitorOa, int commandCa, int commandOa)
    {
        monitorCommonAddress = monitorCa;
        monitorObjectAddress = monitorOa;
        commandCommonAddress = commandCa;
        commandObjectAddress = commandOa;
    }
    bool IsControllable() const { return commandCommonAddress != 0 && commandObjectAddress != 0; }
};

class TArmSignals {
public:
    static constexpr int kCapacity = 15000;

    TArmSignals() { m_items.reserve(256); }

    void Clear() { m_items.clear(); }
    int Count() const { return int(m_items.size()); }
    // A new signal with all addresses 0; null when the list is full.
    TArmRec* Add(int station, int kind, const QString& name);
    TArmRec* Item(int i) { return (i >= 0 && i < Count()) ? &m_items[size_t(i)] : nullptr; }
    const TArmRec* Item(int i) const { return (i >= 0 && i < Count()) ? &m_items[size_t(i)] : nullptr; }
    // The first signal whose command addresses are these.
    const TArmRec* FindByCommandAddress(int commonAddress, int objectAddress) const;
    int IndexOf(const TArmRec* rec) const
    {
        const int i = rec ? int(rec - m_items.data()) : -1;
        return (i >= 0 && i < Count()) ? i : -1;
    }

private:
    std::vector<TArmRec> m_items;
};

// One mapping row as the station reads it.
struct TArmSourceRow {
    QString name;
    qint32 address = 0;
    qint32 commandAddress = 0;  // discrete inputs only
};

// What building the lists could not take: one text per problem.
struct StationBuildReport {
    QStringList overCapacity;   // names of rows past the signal list's capacity
    QStringList duplicates;     // "name (address)" of signals refused for an address taken already
    bool empty() const { return overCapacity.isEmpty() && duplicates.isEmpty(); }
    // One message naming every problem (empty when there is none).
    QString message() const;
};

// The signal list from the discrete input rows, then the holding register
// rows; rows with an address of 0 or less or without a name are skipped.
void BuildArmSignals(TArmSignals& list, int commonAddress, const QList<TArmSourceRow>& inputs,
                     const QList<TArmSourceRow>& registers, StationBuildReport* report = nullptr);

// Builds the signal list, then one tag per signal ("ТС" for single points,
// "ТИТ" for measured values); a tag whose addresses another tag has already
// is refused.
void BuildTagList(TArmSignals& list, TTagSignalList& tags, int commonAddress, const QList<TArmSourceRow>& inputs,
                  const QList<TArmSourceRow>& registers, StationBuildReport* report = nullptr);
