#pragma once
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <memory>
#include <vector>

// Tags of the station: named information objects with their current value,
// quality and time.

struct TTagCategory {
    qint32 code = 0;
    qint32 octets = 0;
    QString name;
};

// Variant 1: signal kinds (0 "ТС", 1 "ТИТ", 2 "ТИИ", 3 "Телеуправление").
// Variant 2: value formats (codes 4 to 13).
class TTagCategoryList {
public:
    explicit TTagCategoryList(int variant);
    int count() const { return int(m_items.size()); }
    const TTagCategory* item(int i) const { return (i >= 0 && i < count()) ? &m_items[size_t(i)] : nullptr; }
    const TTagCategory* FindByCode(int code) const;

    // The two lists every tag refers to (read-only, shared).
    static const TTagCategoryList& Kinds();
    static const TTagCategoryList& Formats();

private:
    std::vector<TTagCategory> m_items;
};

enum : int {
    kFmtSingle = 4, kFmtDouble = 5, kFmtNormalised = 6, kFmtScaled = 7, kFmtFloat = 8,
    kFmtCounter = 9, kFmtStep = 10, kFmtBits8 = 11, kFmtBits32 = 12, kFmtBits16Changes = 13,
};

enum : quint8 { kQualIV = 0x80, kQualNT = 0x40, kQualSB = 0x20, kQualBL = 0x10, kQualOV = 0x01 };

class TValue1 {
public:
    static constexpr int kRawOctets = 16;

    TValue1() { raw.fill(0); }
    static TValue1 CreateCopy(const TValue1& source);

    void SetPoint(quint8 value, quint8 qualityOctet, const TTagCategory* fmt, quint8 valueClassOctet,
                  const QDateTime& moment, bool setQuality);
    void SetRaw(const quint8* octets, const TTagCategory* fmt, quint8 valueClassOctet, const QDateTime& moment,
                bool setQuality, quint8 qualityOctet, int offset);
    bool SameAs(const TValue1& old) const;
    QString ValueText() const;

    int formatOctets() const;

    const TTagCategory* kind = nullptr;
    const TTagCategory* format = nullptr;
    quint8 valueClass = 0;
    std::array<quint8, kRawOctets> raw;
    bool qualitySet = false;
    quint8 quality = kQualIV;
    QDateTime time;                     // invalid = none
};

class TTagSignalList;

class TTagSignal {
public:
    TTagSignal() = default;
    TTagSignal(const TTagSignal&) = delete;
    TTagSignal& operator=(const TTagSignal&) = delete;

    void Assign(const QString& name, int commonAddress, int signalIndex, const TTagCategory* kind, int objectAddress);

    // Reads the value by its format: states of single/double points, counters
    // and steps go to state, measured values to number.
    void GetValue(int& state, quint8& qualityOctet, QDateTime& moment, double& number) const;
    int Quality() const { return m_value.qualitySet ? m_value.quality : 255; }

    void NoteChange(bool equal);

    // Values pushed by the runtime when a variable changes (time from the
    // wall clock). The tag is flagged as changed when value or quality differ
    // and at its first set.
    void SetSinglePoint(int value, quint8 qualityOctet, const QDateTime& moment);
    void SetFloatValue(quint8 qualityOctet, double value, const QDateTime& moment);

    bool changed() const { return m_changed; }
    bool valued() const { return m_valued; }
    const QString& name() const { return m_name; }
    int commonAddress() const { return m_commonAddress; }
    int objectAddress() const { return m_objectAddress; }
    int signalIndex() const { return m_signalIndex; }
    const TValue1& value() const { return m_value; }
    TValue1& value() { return m_value; }
    void setQualitySet(bool on) { m_value.qualitySet = on; }

private:
    friend class TTagSignalList;
    void setChanged();

    bool m_changed = false;
    bool m_valued = false;
    QString m_name;
    qint32 m_commonAddress = 0;
    qint32 m_objectAddress = 0;
    qint32 m_signalIndex = 0;
    TValue1 m_value;

    TTagSignalList* m_owner = nullptr;
    int m_position = -1;
};

class TTagSignalList {
public:
    TTagSignalList() = default;
    TTagSignalList(const TTagSignalList&) = delete;
    TTagSignalList& operator=(const TTagSignalList&) = delete;
    ~TTagSignalList();

    int Count() const { return int(m_tags.size()); }
    void Clear();
    TTagSignal* Item(int i) const { return (i >= 0 && i < Count()) ? m_tags[size_t(i)].get() : nullptr; }

    // First tag with both addresses: its index and slot; -1 (slot untouched)
    // when none matches.
    int FindByAddress(int commonAddress, int objectAddress, TTagSignal*& slot) const;

    // First changed tag in list order; its flag is cleared.
    bool NextChanged(TTagSignal*& slot);

    // Appends a copy of the tag (changed and valued false). Refuses an empty
    // name or a second tag with the same non-zero addresses, with a message.
    bool Add(const TTagSignal& tag);

private:
    friend class TTagSignal;
    void noteFlagged(int position) { m_firstChanged = qMin(m_firstChanged, position); }
    static quint64 key(int ca, int oa) { return (quint64(quint32(ca)) << 32) | quint32(oa); }

    std::vector<std::unique_ptr<TTagSignal>> m_tags;
    QHash<quint64, int> m_byAddress;    // first tag of each address pair
    int m_firstChanged = 0;             // no changed tag before this one
};
