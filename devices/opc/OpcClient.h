#pragma once
#include "OpcDataStream.h"

#include <OpcServers.h>
#include <Runtime.h>
#include <Opc.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class Runtime;

// One live OPC server of run mode: the stored connection fields, the created
// server, its group "MyGroup" and the callbacks set up on it.
struct OpcLiveServer {
    OPCservertype conf;                       // ProgID, computer, rate, name
    std::unique_ptr<kvx::opc::IServer> server;
    quint32 groupHandle = 0;
    bool adviseSink = false;
    quint32 cookie = 0;                       // advise connection or connection-point cookie
    bool dataCallback = false;
    bool connected = false;
    bool groupAdded = false;
    bool someReadWell = false;
};

// One OPC item of a type-14 variable.
struct OPCtype {
    QString unused1;
    QString Name;             // variable name
    qint32 Index = 0;         // variable index
    bool Active = false;
    QString unused2;
    QString ItemID;           // the variable's address text
    qint32 Server = 0;        // index into the live servers
    quint32 ServerHandle = 0;
    quint16 CanonicalType = 0;
    bool QualityGood = false;
    bool ReadWell = false;
};

// The OPC DA client of run mode: connects to the servers the type-14
// variables name, receives values by callback or synchronous read, writes
// values, and reconnects a server that went away once it can be created again.
// Lives on the main thread; the probe of a lost server runs on its own thread.
class OpcClient : public QObject {
    Q_OBJECT
public:
    explicit OpcClient(Runtime& runtime, QObject* parent = nullptr);
    ~OpcClient() override;

    // The log of the OPC window: every line goes here.
    std::function<void(const QString&)> log;
    // Evaluates a script's expression (the script engine's one-shot
    // evaluation); false when it fails.
    std::function<bool(const QString& text, double& value)> evaluate;
    // The clock (tests inject one).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    void OpcConnect();
    void OpcDisconnect();
    void OpcReadSync();
    // Writes to the items of the variables named; false when nothing was
    // written (no number and no "True"/"False", or no item).
    bool OpcWriteSync(const QString& name, const QString& value);
    // Why a write by name could not be made now, or empty when it can: no
    // item of that name, or none whose server is connected.
    QString writeObstacle(const QString& name) const;
    // "Записать_OPC": arguments 2 (name) and 3 (expression).
    void ScriptWriteOpc(const QStringList& args);
    // The restart handler: reconnects every server (called through a queued
    // call by the probe thread; does nothing once run mode has ended).
    void RestartOpc(const QString& progId, const QString& computer);

    // Run-mode bounds: callbacks and restarts count only while running.
    void setRunning(bool running);
    // Joins the probe thread (run mode ends).
    void stopConnectThread();
    void clearReadFlags();

    int itemCount() const { return m_itemCount; }
    const OPCtype& item(int i) const { return m_items[size_t(i)]; }
    int serverCount() const { return int(m_servers.size()); }
    const OpcLiveServer& server(int i) const { return m_servers[size_t(i)]; }
    // The restart candidate of the last synchronous read.
    QString candidateProgId() const { return m_candidateProgId; }
    QString candidateComputer() const { return m_candidateComputer; }
    bool connectThreadRunning() const;
    // Callback data dropped (unknown handles, streams that do not hold together).
    int droppedCallbacks() const { return m_dropped; }

    static constexpr int ItemSlots = 12600;

private:
    void writeLog(const QString& line);
    QString timeText() const;
    void onDataCallback(int server, quint32 group, const QList<kvx::opc::CallbackItem>& items);
    void onStream(int server, const QString& format, const QByteArray& stream);
    static QString valueText(const QVariant& v);
    void setVariable(const OPCtype& it, const QString& text);

    Runtime& m_rt;
    std::vector<OPCtype> m_items;   // 1-based
    int m_itemCount = 0;
    std::vector<OpcLiveServer> m_servers; // 1-based; [0] unused
    QString m_candidateProgId, m_candidateComputer;
    QPointer<QThread> m_connectThread;
    bool m_running = false;
    bool m_securityDone = false;
    int m_dropped = 0;
    quint32 m_generation = 0;       // callbacks of an older connection are dropped
};

// Type-14 writes by name go to the OPC client; the other kinds go on to
// `next` (refused without one). Index 0 is a drawn element's write: by
// name, to the items of that name, as every type-14 write is.
class OpcWriteThrough : public IWriteThrough {
public:
    OpcWriteThrough(OpcClient& client, IWriteThrough* next) : m_client(client), m_next(next) {}
    void WriteIniVariable(const QString& name, const QString& value) override
    {
        if (m_next)
            m_next->WriteIniVariable(name, value);
    }
    void WriteToDevice(quint8 type, int index, const QString& name, const QString& value, WriteDone done) override;
    QString RefusalBeforeSending(quint8 type, int index, const QString& name, const QString& value) override
    {
        // An OPC write is judged by its server as it is made.
        if (type == VarType::Opc || !m_next)
            return QString();
        return m_next->RefusalBeforeSending(type, index, name, value);
    }

private:
    OpcClient& m_client;
    IWriteThrough* m_next;
};
