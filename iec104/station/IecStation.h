#pragma once
#include "iec104/ArmSignals.h"
#include "iec104/IecPUServ.h"
#include "iec104/LinkParams.h"
#include "iec104/TagOutput.h"
#include "iec104/Tags.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class Runtime;

// One row of the panel of control centres.
struct TArmClient {
    QString name = QStringLiteral("User");
    QString address = QStringLiteral("....");
    bool inUse = false;
    bool active = false;
    bool highlighted = false;
    bool ledOn = false;
    bool ledBright = false;
    int connections = 0;        // open connections from this address
};

// One group of variables (by object key) for value and quality substitution.
struct TNames_PS {
    QString name;               // object display name, else the key
    QString key;                // object key
    bool valueBlocked = false;
    bool qualityBlocked = false;
    double substValue = 0;
    quint8 quality = 0;
};

// The station in the main window: starts and stops with run mode, serves
// the control centres on its listening socket, links the variables to their
// tags, writes received commands to variables and keeps the group table of
// the substitution window. Built without a window; the main window forwards
// its run-mode steps, timers and menu commands here.
class IecStation : public QObject {
    Q_OBJECT
public:
    static constexpr int kClientRows = TIecPUServ::kConnections;
    static constexpr int kGroupCapacity = 11000;
    static constexpr int kTimerCommandMs = 70;
    static constexpr int kTimerShowMs = 200;

    explicit IecStation(Runtime& rt, QObject* parent = nullptr);
    ~IecStation() override;
    // What the change operation hands to the tags.
    const IecTagOutput& tagOutput() const { return m_tagOutput; }

    // Run-mode steps "StartIecServer", "StopIecServer" and "BuildGroupList".
    void StartIecServer();
    void StopIecServer();
    void BuildGroupList();
    bool isRunning() const { return m_running; }

    // Opens or closes the listening socket (and every connection).
    void SetIecListening(bool on);
    quint16 listeningPort() const;

    // TimerCommand (70 ms): link supervision, then changed data.
    void TimerCommandTimer();
    // TimerShow (200 ms): changed tags flagged, then received commands written.
    void TimerShowTimer();
    void FlagChangedTags();
    void ExecuteReceivedCommands();

    // "Установить качество для всех МЭК-104": one quality octet for every tag.
    void N1041Click();

    TIecPUServ* server() const { return m_server.get(); }
    TTagSignalList& tags() { return m_tags; }
    const TArmSignals& armSignals() const { return m_signals; }
    const TIecLinkParams& linkParams() const { return m_params; }
    // The tag a variable is linked to while the station runs, or null.
    TTagSignal* tagOf(int varIndex) const;
    // The station signal of a tag.
    const TArmRec* signalOf(const TTagSignal* tag) const;

    // Client rows (always 14 slots; `inUse` marks the rows given out).
    const QVector<TArmClient>& clientRows() const { return m_clients; }
    int FindClientRow(const QString& address) const;
    int AddClientRow(const QString& name, const QString& address, bool active, bool highlight);

    // Groups, numbered from 1 as the substitution window shows them.
    const QVector<TNames_PS>& groups() const { return m_groups; }
    TNames_PS* group(int number) { return number >= 1 && number <= m_groups.size() ? &m_groups[number - 1] : nullptr; }
    int FindGroupIndex(const QString& key) const;
    int FindVariableIndex(const QString& name) const;
    void SetGroupValueBlock(const QString& key, bool on, double value);
    void SetGroupQualityBlock(const QString& key, quint8 quality, bool on);
    // The substitution window's quality bits of one variable: its substitute
    // quality and its tag's quality, queued for sending.
    void SetVariableQuality(int varIndex, quint8 quality);

    QTimer* timerCommand() const { return m_timerCommand; }
    QTimer* timerShow() const { return m_timerShow; }

    // A message for the operator, shown once run mode has started (default:
    // a box from the event loop, never inside the start sequence).
    std::function<void(const QString& text)> ShowNotice;
    // Tests shorten the link timers here; called on each start's parameters.
    std::function<void(TIecLinkParams& params)> AdjustLinkParams;
    // Tests listen on 127.0.0.1 and on a free port (0).
    bool ListenOnLoopbackOnly = false;
    bool ListenOnAnyFreePort = false;

    struct Counters {
        quint64 connectionsRefused = 0;
        quint64 commandsWritten = 0;
        quint64 commandsFailed = 0;
    };
    const Counters& counters() const { return m_counters; }

signals:
    void clientRowsChanged();

private:
    void clientConnect(QTcpSocket* socket);
    void clientRead(QTcpSocket* socket);
    void clientDisconnect(QTcpSocket* socket);
    void clientLed(int row, bool on);
    void notice(const QString& text);
    void linkVariables(int commonAddress);

    Runtime& m_rt;
    bool m_running = false;
    TArmSignals m_signals;
    TTagSignalList m_tags;
    IecTagOutput m_tagOutput;               // the change operation into m_tags
    TIecLinkParams m_params;
    std::unique_ptr<TIecPUServ> m_server;
    std::vector<TTagSignal*> m_tagOfVar;    // by variable index
    QTcpServer* m_listener = nullptr;
    QTimer* m_timerCommand = nullptr;
    QTimer* m_timerShow = nullptr;
    QVector<TArmClient> m_clients;
    QHash<QTcpSocket*, int> m_rowOfSocket;  // client row of each open connection
    QVector<TNames_PS> m_groups;
    QHash<QString, int> m_groupByKey;
    Counters m_counters;
};
