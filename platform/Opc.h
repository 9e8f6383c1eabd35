#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

// OPC DA servers reached through a transport of the platform. This platform
// has no COM/DCOM: its own transport lists no servers and connects to none;
// tests put an in-process server behind the same interface.
namespace kvx::opc {

// The OPC DA server categories, in the order the server dialog asks them.
inline const QString kCategoryDA20 = QStringLiteral("{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");
inline const QString kCategoryDA30 = QStringLiteral("{CC603642-66D7-48F1-B69A-B625E73652D7}");
inline const QString kCategoryDA10 = QStringLiteral("{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}");
// The server enumerator and its interfaces.
inline const QString kServerListClass = QStringLiteral("{13486D51-4821-11D2-A494-3CB306C10000}");
inline const QString kIOPCServerList2 = QStringLiteral("{9DD0B56C-AD9E-43EE-8305-487F3188BF7A}");
inline const QString kIOPCServerList = QStringLiteral("{13486D50-4821-11D2-A494-3CB306C10000}");

// Variant types of values (the subset a server hands out here).
enum VarType : quint16 { VtEmpty = 0, VtI2 = 2, VtI4 = 3, VtR4 = 4, VtR8 = 5, VtBstr = 8, VtBool = 11, VtUi1 = 17,
                         VtUi2 = 18, VtUi4 = 19 };

// Quality: good when both top bits are set.
constexpr quint16 kQualityGoodMask = 0xC0;

struct ItemState {
    QVariant value;
    quint16 quality = 0;
    QDateTime time;
};

struct CallbackItem {
    quint32 clientHandle = 0;
    QVariant value;
    quint16 quality = 0;
    QDateTime time;
};

// A server's class as the enumerator reports it.
struct ServerClass {
    QString progId;
    QString classId;
    QString description;
};

// One created server object. Calls fail (false) when the server is gone.
class IServer {
public:
    virtual ~IServer() = default;
    virtual bool addGroup(const QString& name, bool active, int updateRate, quint32& groupHandle) = 0;
    virtual bool removeGroup(quint32 groupHandle) = 0;
    // Adds one item (client handle given); its server handle and canonical type come back.
    virtual bool addItem(quint32 groupHandle, const QString& itemId, quint32 clientHandle, quint32& serverHandle,
                         quint16& canonicalType) = 0;
    virtual bool readSync(quint32 groupHandle, quint32 serverHandle, ItemState& out) = 0;
    virtual bool writeSync(quint32 groupHandle, quint32 serverHandle, const QVariant& value) = 0;
    virtual QStringList browseItemIds() = 0;
    // Data callbacks (the connection-point form): delivered on the main thread.
    using DataCallback = std::function<void(quint32 groupHandle, const QList<CallbackItem>& items)>;
    virtual bool adviseDataCallback(quint32 groupHandle, DataCallback callback, quint32& cookie) = 0;
    virtual bool unadviseDataCallback(quint32 groupHandle, quint32 cookie) = 0;
    // Advise sink (the data-object form): the data stream of the format,
    // delivered on the main thread.
    using StreamCallback = std::function<void(const QString& format, const QByteArray& stream)>;
    virtual bool adviseStream(quint32 groupHandle, const QString& format, StreamCallback callback,
                              quint32& connection) = 0;
};

class ITransport {
public:
    virtual ~ITransport() = default;
    // Process-wide security set-up; false when it failed.
    virtual bool initializeSecurity() = 0;
    // The server classes of a computer ("" the local one) in the categories
    // given. False when the computer's enumerator cannot be created.
    virtual bool listServers(const QString& computer, const QStringList& categories, QList<ServerClass>& out) = 0;
    // Creates the server object; null with `reason` when it cannot be created.
    virtual std::unique_ptr<IServer> connect(const QString& progId, const QString& computer, QString* reason) = 0;
    // Whether the server can be created now. Called from a worker thread.
    virtual bool probe(const QString& progId, const QString& computer) = 0;
};

// The platform's own transport: no OPC DA here.
class NoOpcTransport : public ITransport {
public:
    bool initializeSecurity() override { return true; }
    bool listServers(const QString&, const QStringList&, QList<ServerClass>&) override { return false; }
    std::unique_ptr<IServer> connect(const QString&, const QString&, QString* reason) override;
    bool probe(const QString&, const QString&) override { return false; }
};

// The transport in force; tests replace it (the caller keeps ownership; nullptr restores the platform's).
ITransport& transport();
void setTransport(ITransport* t);

} // namespace kvx::opc
