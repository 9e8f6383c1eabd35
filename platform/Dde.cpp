/*
 * Provides the process-wide DDE client and server in force, plus test fakes that keep item texts
 * in lists. Each is an atomic pointer with a built-in fallback that does nothing; dde() and
 * ddeServer() read what setDde() and setDdeServer() store, so callers always go through them while
 * tests swap in FakeDde or FakeDdeServer. Names are matched by sameItem, ignoring case, and links
 * learn of new values through DdeLink::update, which stores the new state before calling onChange.
 */
#include "Dde.h"

#include "Cp1251.h"

#include <QRegularExpression>
#include <atomic>

namespace kvx {
namespace {

// No DDE server exists on this platform: links stay unlinked with no value.
class NoServerDde : public IDdeClient {
public:
    std::shared_ptr<DdeLink> openLink(const QString& service, const QString& topic, const QString& item) override
    {
        // The link keeps its default state, unlinked with the missing-value text, and nothing here
        // ever updates it.
        return std::make_shared<DdeLink>(service, topic, item);
    }
};

NoServerDde g_noServer;
std::atomic<IDdeClient*> g_current{nullptr};

// No DDE client can reach this program here: items are kept for nobody.
class NoPartnerDdeServer : public IDdeServer {
public:
    void setItemLines(const QString&, const QString&, const QString&, const QStringList&) override {}
    void setPokeHandler(PokeHandler) override {}
};

NoPartnerDdeServer g_noPartner;
std::atomic<IDdeServer*> g_server{nullptr};

bool sameItem(const QString& a1, const QString& b1, const QString& c1, const QString& a2, const QString& b2,
              const QString& c2)
{
    // DDE names compare without regard to case.
    return a1.compare(a2, Qt::CaseInsensitive) == 0 && b1.compare(b2, Qt::CaseInsensitive) == 0
        && c1.compare(c2, Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList DdeLink::lines() const
{
    // CR LF is tried first, so it splits once rather than as two breaks with an empty line between
    // them.
    static const QRegularExpression sep(QStringLiteral("\r\n|\n|\r"));
    return m_text.split(sep);
}

void DdeLink::update(bool linked, const QString& text)
{
    m_linked = linked;
    m_text = text;
    // The handler already sees the link holding the new state.
    if (onChange)
        onChange(*this);
}

IDdeClient& dde()
{
    if (IDdeClient* c = g_current.load())
        return *c;
    return g_noServer;
}

void setDde(IDdeClient* client)
{
    g_current.store(client);
}

std::shared_ptr<DdeLink> FakeDde::openLink(const QString& service, const QString& topic, const QString& item)
{
    auto link = std::make_shared<DdeLink>(service, topic, item);
    // setItem never stores two matching items, so at most one update happens here.
    for (const Item& i : m_items)
        if (sameItem(i.service, i.topic, i.item, service, topic, item))
            link->update(true, i.text); // no handler yet: the caller reads the first value itself
    // Only a weak reference is kept: the fake does not keep links alive, and openLinks counts the
    // ones callers still hold.
    m_links.append(link);
    return link;
}

void FakeDde::setItem(const QString& service, const QString& topic, const QString& item, const QString& text)
{
    bool known = false;
    for (Item& i : m_items)
        if (sameItem(i.service, i.topic, i.item, service, topic, item)) {
            i.text = text;
            known = true;
        }
    if (!known)
        m_items.append({service, topic, item, text});
    // A handler may open or drop links: work on a copy of the list.
    const QList<std::weak_ptr<DdeLink>> links = m_links;
    // Links whose owners dropped them fail to lock and are skipped.
    for (const std::weak_ptr<DdeLink>& w : links)
        if (auto l = w.lock())
            if (sameItem(l->service(), l->topic(), l->item(), service, topic, item))
                l->update(true, text);
}

int FakeDde::openLinks() const
{
    int n = 0;
    for (const std::weak_ptr<DdeLink>& w : m_links)
        n += w.expired() ? 0 : 1;
    return n;
}

QByteArray ddeItemText(const QStringList& lines)
{
    QByteArray out;
    // Every line, the last one too, ends in CR LF: ["a","b"] gives a\r\nb\r\n, and an empty list
    // gives no bytes.
    for (const QString& line : lines) {
        out += toCp1251(line);
        out += "\r\n";
    }
    return out;
}

IDdeServer& ddeServer()
{
    if (IDdeServer* s = g_server.load())
        return *s;
    return g_noPartner;
}

void setDdeServer(IDdeServer* server)
{
    g_server.store(server);
}

void FakeDdeServer::setItemLines(const QString& service, const QString& topic, const QString& item,
                                 const QStringList& lines)
{
    // Counted on every call, even when the text is unchanged.
    ++m_publications;
    const QByteArray text = ddeItemText(lines);
    for (Item& i : m_items)
        if (sameItem(i.service, i.topic, i.item, service, topic, item)) {
            i.text = text;
            return;
        }
    m_items.append({service, topic, item, text});
}

bool FakeDdeServer::read(const QString& service, const QString& topic, const QString& item, QByteArray& text) const
{
    for (const Item& i : m_items)
        if (sameItem(i.service, i.topic, i.item, service, topic, item)) {
            text = i.text;
            return true;
        }
    return false;
}

bool FakeDdeServer::poke(const QString& service, const QString& topic, const QString& item, const QByteArray& data)
{
    for (const Item& i : m_items)
        if (sameItem(i.service, i.topic, i.item, service, topic, item)) {
            // The poke is accepted whenever the item exists, with or without a handler.
            if (m_poke)
                m_poke(topic, item, data);
            return true;
        }
    return false;
}

} // namespace kvx
