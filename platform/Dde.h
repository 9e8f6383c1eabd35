#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include "ValueTexts.h"

namespace kvx {

// Client side of DDE: a scheme window links variables and drawn elements to
// items of other programs (service, topic, item). This system runs where no
// DDE server exists, so the platform's client keeps every link unlinked and
// its text "???" (no value); a fake lets tests play the server.

// One advise link to an item.
class DdeLink {
public:
    DdeLink(QString service, QString topic, QString item)
        : m_service(std::move(service)), m_topic(std::move(topic)), m_item(std::move(item))
    {
    }
    const QString& service() const { return m_service; }
    const QString& topic() const { return m_topic; }
    const QString& item() const { return m_item; }

    bool isLinked() const { return m_linked; }
    // The item's current text; "???" while the link has no value.
    const QString& text() const { return m_text; }
    // The text as lines (CR LF, LF or CR separated).
    QStringList lines() const;

    // Called on the main thread whenever the item's text changes.
    std::function<void(DdeLink&)> onChange;

    // For clients: a new state of the link; calls onChange.
    void update(bool linked, const QString& text);

private:
    QString m_service, m_topic, m_item;
    bool m_linked = false;
    QString m_text = ValueText::Missing;
};

class IDdeClient {
public:
    virtual ~IDdeClient() = default;
    // Opens an advise link; never null. A link that cannot connect stays
    // unlinked and silent.
    virtual std::shared_ptr<DdeLink> openLink(const QString& service, const QString& topic, const QString& item) = 0;
};

// The client in force: the platform's (no server, links stay unlinked) unless one is set.
IDdeClient& dde();
// Replaces the client in force (tests); the caller keeps ownership. nullptr restores the default.
void setDde(IDdeClient* client);

// A DDE "server" for tests: holds item texts and pushes them to open links.
class FakeDde : public IDdeClient {
public:
    std::shared_ptr<DdeLink> openLink(const QString& service, const QString& topic, const QString& item) override;
    // Sets an item's text (the link becomes linked) and notifies its open links.
    void setItem(const QString& service, const QString& topic, const QString& item, const QString& text);
    // Number of links opened so far and still alive.
    int openLinks() const;

private:
    struct Item { QString service, topic, item, text; };
    QList<Item> m_items;
    QList<std::weak_ptr<DdeLink>> m_links;
};

// Server side of DDE: the program offers items of its own (service = the
// executable's name) that other programs read and may poke. No DDE partner
// exists on this platform, so the platform's server keeps each item's text
// for nobody; a fake lets tests read and poke items as a client would.
class IDdeServer {
public:
    virtual ~IDdeServer() = default;
    // Replaces an item's text by these lines. A reader gets them in
    // Windows-1251, each line ended by CR LF.
    virtual void setItemLines(const QString& service, const QString& topic, const QString& item,
                              const QStringList& lines) = 0;
    // What a poke into one of the program's items does (main thread); a poke
    // is accepted whatever the handler does.
    using PokeHandler = std::function<void(const QString& topic, const QString& item, const QByteArray& data)>;
    virtual void setPokeHandler(PokeHandler handler) = 0;
};

// The bytes a DDE client reads from an item of these lines.
QByteArray ddeItemText(const QStringList& lines);

// The server in force: the platform's (no partner) unless one is set.
IDdeServer& ddeServer();
// Replaces the server in force (tests); the caller keeps ownership. nullptr restores the default.
void setDdeServer(IDdeServer* server);

// A DDE client's view of the program's items, for tests.
class FakeDdeServer : public IDdeServer {
public:
    void setItemLines(const QString& service, const QString& topic, const QString& item,
                      const QStringList& lines) override;
    void setPokeHandler(PokeHandler handler) override { m_poke = std::move(handler); }

    // What a client reading the item gets; false when the program never
    // published it.
    bool read(const QString& service, const QString& topic, const QString& item, QByteArray& text) const;
    // A client pokes `data` into the item: the handler runs; false when the
    // item does not exist.
    bool poke(const QString& service, const QString& topic, const QString& item, const QByteArray& data);
    // How many times the program published items.
    int publications() const { return m_publications; }

private:
    struct Item { QString service, topic, item; QByteArray text; };
    QList<Item> m_items;
    PokeHandler m_poke;
    int m_publications = 0;
};

// Installs a FakeDdeServer for the lifetime of the object.
class ScopedDdeServer {
public:
    ScopedDdeServer() { setDdeServer(&fake); }
    ~ScopedDdeServer() { setDdeServer(nullptr); }
    FakeDdeServer fake;
};

// Installs a FakeDde for the lifetime of the object.
class ScopedDde {
public:
    ScopedDde() { setDde(&fake); }
    ~ScopedDde() { setDde(nullptr); }
    FakeDde fake;
};

} // namespace kvx
