/*
 * Tests fill servers with items and failure flags. connect hands the client a ServerObject bound
 * to one ProgID, and through it the client adds groups and items, reads, writes and advises
 * callbacks. Each group lives in a Conn record kept by the server, so the push methods can later
 * deliver data or stream bytes to every advised group of a ProgID. Dropping a ProgID bumps its
 * epoch, which ends every ServerObject created before. Group, item, cookie and connection handles
 * all come from one counter.
 */
#pragma once
// An in-process OPC DA server behind the platform's OPC transport: items with
// values, qualities and times, scripted failures, a log of writes, servers
// that drop and return. Callbacks are delivered on the calling (main) thread.
#include "opc/OpcDataStream.h"

#include <Opc.h>

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

class OpcTestServer : public kvx::opc::ITransport {
public:
    struct Item {
        QVariant value;
        // 0xC0 is the OPC good quality; the time defaults to the epoch in UTC.
        quint16 quality = 0xC0;
        QDateTime time = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        bool failRead = false;
    };
    struct Server {
        QString classId;
        QString description;
        QString computer;                   // "" local
        QMap<QString, Item> items;
        QStringList failAddItem;            // item IDs refused
        bool failAddGroup = false;
        bool failWrite = false;
    };
    struct Write {
        QString progId, itemId;
        QVariant value;
    };

    // A Server is reachable only when its computer is also listed in computers.
    QMap<QString, Server> servers;          // by ProgID
    QStringList computers{QString()};       // computers that answer ("" local)
    bool failSecurity = false;
    QList<Write> writes;
    int securityCalls = 0;

    // A server that went away: every call fails, it cannot be created.
    // Objects created before a drop stay dead after the server returns.
    void drop(const QString& progId)
    {
        QMutexLocker l(&m_mutex);
        m_dropped << progId;
        // A ServerObject keeps the epoch it was created in. After drop and giveBack, an old object
        // compares, say, 0 with 1 and stays dead, while a new connect takes epoch 1 and works.
        ++m_epoch[progId];
    }
    // Clears only the drop, not the epoch, so the server can be connected again but earlier
    // objects stay dead.
    void giveBack(const QString& progId) { QMutexLocker l(&m_mutex); m_dropped.removeAll(progId); }

    // Sends a data callback (connection-point form) for the items given.
    void pushData(const QString& progId, const QList<std::pair<QString, Item>>& items)
    {
        // Goes to every group of the ProgID with a data callback, including groups already removed
        // but not yet unadvised.
        for (Conn& c : m_conns) {
            if (c.progId != progId || !c.dataCallback)
                continue;
            QList<kvx::opc::CallbackItem> list;
            // Items the group never added are left out; a group that added none of them still gets
            // a callback with an empty list.
            for (const auto& [id, it] : items)
                if (c.handles.contains(id))
                    list.append({c.handles.value(id), it.value, it.quality, it.time});
            c.dataCallback(c.group, list);
        }
    }
    // Sends raw callback items (unknown handles and the like).
    void pushRaw(const QString& progId, const QList<kvx::opc::CallbackItem>& items)
    {
        for (Conn& c : m_conns)
            if (c.progId == progId && c.dataCallback)
                c.dataCallback(c.group, items);
    }
    // Sends an advise-sink stream of the items given.
    void pushStream(const QString& progId, const QList<std::pair<QString, Item>>& items, bool withTime = true,
                    qint32 status = 0)
    {
        for (Conn& c : m_conns) {
            // Removed groups are skipped here, since removeGroup clears their stream callback.
            if (c.progId != progId || !c.stream)
                continue;
            opcstream::Group g;
            g.status = status;
            for (const auto& [id, it] : items)
                if (c.handles.contains(id)) {
                    opcstream::Item s;
                    s.clientHandle = c.handles.value(id);
                    s.quality = it.quality;
                    s.time = it.time;
                    s.value = it.value;
                    g.items.append(s);
                }
            c.stream(withTime ? opcstream::kFormatDataTime : opcstream::kFormatData, opcstream::build(g, withTime));
        }
    }
    void pushStreamBytes(const QString& progId, const QString& format, const QByteArray& bytes)
    {
        for (Conn& c : m_conns)
            if (c.progId == progId && c.stream)
                c.stream(format, bytes);
    }

    // ITransport
    bool initializeSecurity() override
    {
        ++securityCalls;
        return !failSecurity;
    }
    bool listServers(const QString& computer, const QStringList& categories, QList<kvx::opc::ServerClass>& out) override
    {
        // Only computers in the answering list can be browsed. Categories are ignored, and matches
        // are appended to out without clearing it.
        if (!computers.contains(computer))
            return false;
        Q_UNUSED(categories);
        for (auto it = servers.cbegin(); it != servers.cend(); ++it)
            if (it->computer == computer)
                out.append({it.key(), it->classId, it->description});
        return true;
    }
    std::unique_ptr<kvx::opc::IServer> connect(const QString& progId, const QString& computer, QString* reason) override
    {
        // Fails unless the ProgID is known and registered on exactly this computer, that computer
        // answers, and the ProgID is not dropped.
        if (!available(progId, computer)) {
            if (reason)
                *reason = QStringLiteral("server not found");
            return nullptr;
        }
        return std::make_unique<ServerObject>(*this, progId);
    }
    bool probe(const QString& progId, const QString& computer) override { return available(progId, computer); }

private:
    struct Conn {
        QString progId;
        quint32 group = 0;
        QMap<QString, quint32> handles;     // item ID -> client handle
        QMap<quint32, QString> byServerHandle;
        kvx::opc::IServer::DataCallback dataCallback;
        kvx::opc::IServer::StreamCallback stream;
        bool removed = false;   // the group is gone; its callback may still be unadvised
    };

    bool available(const QString& progId, const QString& computer)
    {
        QMutexLocker l(&m_mutex);
        return servers.contains(progId) && servers.value(progId).computer == computer && computers.contains(computer)
            && !m_dropped.contains(progId);
    }
    // True while the ProgID is not dropped and its epoch still equals the one the caller captured.
    bool alive(const QString& progId, int epoch)
    {
        QMutexLocker l(&m_mutex);
        return !m_dropped.contains(progId) && m_epoch.value(progId) == epoch;
    }
    int epoch(const QString& progId)
    {
        QMutexLocker l(&m_mutex);
        return m_epoch.value(progId);
    }

    class ServerObject : public kvx::opc::IServer {
    public:
        // Captures the current epoch of its ProgID; every later call checks it through alive.
        ServerObject(OpcTestServer& owner, QString progId)
            : m_o(owner), m_progId(std::move(progId)), m_epoch(owner.epoch(m_progId))
        {
        }
        bool addGroup(const QString&, bool, int, quint32& groupHandle) override
        {
            if (!m_o.alive(m_progId, m_epoch) || m_o.servers[m_progId].failAddGroup)
                return false;
            Conn c;
            c.progId = m_progId;
            // Group handles share m_lastHandle with item handles, cookies and connections, so the
            // first handle of a fresh server is 101 and later ones count on from there.
            c.group = ++m_o.m_lastHandle;
            m_o.m_conns.append(c);
            groupHandle = c.group;
            return true;
        }
        bool removeGroup(quint32 g) override
        {
            Conn* c = conn(g);
            if (!c)
                return false;
            // The Conn stays in the list, marked removed, so unadviseDataCallback can still find
            // it. Its stream is cleared at once, and the result reports whether the server was
            // still alive.
            c->removed = true;
            c->stream = nullptr;
            return m_o.alive(m_progId, m_epoch);
        }
        bool addItem(quint32 g, const QString& itemId, quint32 client, quint32& serverHandle, quint16& type) override
        {
            Conn* c = conn(g);
            const Server& s = m_o.servers[m_progId];
            // An item must exist in the server's items and not be listed in failAddItem.
            if (!c || !m_o.alive(m_progId, m_epoch) || s.failAddItem.contains(itemId) || !s.items.contains(itemId))
                return false;
            serverHandle = ++m_o.m_lastHandle;
            // The client handle goes into data and stream callbacks; the server handle resolves
            // reads and writes back to the item ID.
            c->handles.insert(itemId, client);
            c->byServerHandle.insert(serverHandle, itemId);
            type = kvx::opc::VtR8;
            return true;
        }
        bool readSync(quint32 g, quint32 h, kvx::opc::ItemState& out) override
        {
            Conn* c = conn(g);
            if (!c || !m_o.alive(m_progId, m_epoch) || !c->byServerHandle.contains(h))
                return false;
            // Reads the item's present value from servers, so a test that changes an item after
            // addItem sees the change on the next read.
            const Item it = m_o.servers[m_progId].items.value(c->byServerHandle.value(h));
            if (it.failRead)
                return false;
            out = {it.value, it.quality, it.time};
            return true;
        }
        bool writeSync(quint32 g, quint32 h, const QVariant& value) override
        {
            Conn* c = conn(g);
            if (!c || !m_o.alive(m_progId, m_epoch) || !c->byServerHandle.contains(h) || m_o.servers[m_progId].failWrite)
                return false;
            m_o.writes.append({m_progId, c->byServerHandle.value(h), value});
            return true;
        }
        QStringList browseItemIds() override { return m_o.servers[m_progId].items.keys(); }
        bool adviseDataCallback(quint32 g, DataCallback cb, quint32& cookie) override
        {
            Conn* c = conn(g);
            if (!c || !m_o.alive(m_progId, m_epoch))
                return false;
            c->dataCallback = std::move(cb);
            cookie = ++m_o.m_lastHandle;
            return true;
        }
        bool unadviseDataCallback(quint32 g, quint32) override
        {
            // Looks among removed groups too, so a callback can be unadvised after removeGroup; an
            // unadvise with nothing advised fails.
            Conn* c = conn(g, true);
            if (!c || !c->dataCallback)
                return false;
            c->dataCallback = nullptr;
            return m_o.alive(m_progId, m_epoch);
        }
        bool adviseStream(quint32 g, const QString&, StreamCallback cb, quint32& connection) override
        {
            Conn* c = conn(g);
            if (!c || !m_o.alive(m_progId, m_epoch))
                return false;
            c->stream = std::move(cb);
            connection = ++m_o.m_lastHandle;
            return true;
        }

    private:
        // Matches both the group handle and the ProgID, so a ServerObject never reaches another
        // server's groups. Removed groups are hidden unless removedToo is set.
        Conn* conn(quint32 g, bool removedToo = false)
        {
            for (Conn& c : m_o.m_conns)
                if (c.group == g && c.progId == m_progId && (removedToo || !c.removed))
                    return &c;
            return nullptr;
        }
        OpcTestServer& m_o;
        QString m_progId;
        int m_epoch;
    };

    QList<Conn> m_conns;
    quint32 m_lastHandle = 100;
    QStringList m_dropped;
    QMap<QString, int> m_epoch;
    // Guards m_dropped and m_epoch in drop, giveBack, available, alive and epoch.
    QMutex m_mutex;
};

// Puts a test server behind the transport for the lifetime of the object.
class ScopedOpcServer {
public:
    // The transport keeps a pointer to server, so the object is neither copied nor assigned, and
    // the destructor unsets that pointer before server goes away.
    ScopedOpcServer() { kvx::opc::setTransport(&server); }
    ~ScopedOpcServer() { kvx::opc::setTransport(nullptr); }
    ScopedOpcServer(const ScopedOpcServer&) = delete;
    ScopedOpcServer& operator=(const ScopedOpcServer&) = delete;
    OpcTestServer server;
};
