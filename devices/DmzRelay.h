#pragma once
#include "DmzRecord.h"
#include "DmzSender.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
class Runtime;
class RunModeSequence;
class ScanCycle;
struct TPerem_For_demil_zone;

namespace kvx::dmz {

// The DMZ relay of the main window: in sender mode ("Ведущим") the 500 ms
// timer turns the change operation's queue into records for the sender
// thread; in receiver mode ("Ведомым") a server socket on the main thread
// sets the variables named by the records it receives. Settings are read
// from the change operation (UseDmz, DmzMode, DmzPort, DmzHost) at every
// run start.
class DmzRelay : public QObject {
    Q_OBJECT
public:
    explicit DmzRelay(Runtime& rt, QObject* parent = nullptr);
    ~DmzRelay() override; // StopDmzLink()

    // Run-mode steps "StartDmzLink" and "StopDmzLink", and the scan's
    // queueing of the whole table once a minute.
    void install(RunModeSequence& runMode, ScanCycle& scan);

    void StartDmzLink();
    void StopDmzLink();
    // Appends every variable in table order while the queue holds at most
    // 10000 entries.
    void QueueAllVariablesForDmz();
    // The sender's 500 ms step: the queued variables' current values go to
    // the sender thread, and the queue is emptied.
    void Timer_demil_zoneTimer();

    // The records of the queued variables; names or values holding "<" or
    // ">" are left out (counted, each name logged once per run).
    QByteArray BuildDmzText(const QList<TPerem_For_demil_zone>& entries);

    bool isSending() const { return m_thread != nullptr; }
    bool isReceiving() const;
    quint16 receiverPort() const; // the port listened on; 0 when not receiving
    TTh_for_DMZ* senderThread() const { return m_thread.get(); }

    // Where the receiver listens (every address unless set).
    QHostAddress listenAddress = QHostAddress::Any;
    TTh_for_DMZ::Options senderOptions;
    static constexpr int MaxReceiverConnections = 16;
    static constexpr int QueueAllLimit = 10000;

    // Where a refused start goes; default: a message box shown from the
    // event loop once the start sequence is over.
    std::function<void(const QString& message)> ReportStartFailure;

    struct Counters {
        quint64 connects = 0;
        quint64 disconnects = 0;
        quint64 refusedConnections = 0; // past MaxReceiverConnections
        quint64 records = 0;
        quint64 unknownNames = 0;
        quint64 skippedBytes = 0;       // bytes outside records, open records at disconnect
        quint64 overlongDropped = 0;
        quint64 unsendable = 0;         // records not sent for "<" or ">"
        quint64 textsHandedOver = 0;
    };
    const Counters& counters() const { return m_counters; }

private:
    void refuse(const QString& reason);
    void ServerSocket_dzClientConnect();
    void ServerSocket_dzClientRead(QTcpSocket* socket);
    void ServerSocket_dzClientDisconnect(QTcpSocket* socket);
    void closeReceiver();

    Runtime& m_rt;
    QTimer* Timer_demil_zone = nullptr;
    std::unique_ptr<TTh_for_DMZ> m_thread;
    QPointer<QTcpServer> ServerSocket_dz;
    QHash<QTcpSocket*, DmzRecordParser> m_clients;
    QSet<QString> m_unsendableLogged;
    Counters m_counters;
};

} // namespace kvx::dmz
