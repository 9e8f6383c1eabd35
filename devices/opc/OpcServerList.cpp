/*
 * Builds the list of OPC DA servers of one computer by asking the transport for each category in
 * turn. Refresh() clears the list and rebuilds it through add(), which drops duplicates and keeps
 * the entries sorted by name, ignoring case. With no categories the list stays empty and `reached`
 * reports true.
 */
#include "OpcServerList.h"

#include <Opc.h>

#include <algorithm>

TOPCServerList::TOPCServerList(const QString& computer, const QStringList& categories)
    : m_categories(categories), m_computer(computer), m_categoriesGiven(!categories.isEmpty())
{
}

void TOPCServerList::add(const QString& name, const QString& classId, const QString& description)
{
    for (const TOPCServerInfo& s : m_servers)
        if (s.ClassID.compare(classId, Qt::CaseInsensitive) == 0 || s.Name == name)
            return; // one entry per class ID; names unique
    // lower_bound keeps the list sorted without a separate sort step.
    const auto at = std::lower_bound(m_servers.begin(), m_servers.end(), name,
                                     [](const TOPCServerInfo& s, const QString& n) {
                                         return s.Name.compare(n, Qt::CaseInsensitive) < 0;
                                     });
    m_servers.insert(at, TOPCServerInfo{name, classId, description, QString()});
}

int TOPCServerList::Refresh(bool* reached)
{
    m_servers.clear();
    m_enumeratorUsed = false;
    bool ok = true;
    if (m_categoriesGiven) {
        for (const QString& category : m_categories) {
            QList<kvx::opc::ServerClass> classes;
            // A failed category stops the enumeration. Servers from earlier categories stay in the
            // list, and `reached` reports false.
            if (!kvx::opc::transport().listServers(m_computer, {category}, classes)) {
                ok = false;
                break;
            }
            m_enumeratorUsed = true;
            for (const kvx::opc::ServerClass& c : classes)
                add(c.progId, c.classId, c.description);
        }
    }
    if (reached)
        *reached = ok;
    return count();
}

QStringList TOPCServerList::GetServers() const
{
    QStringList names;
    for (const TOPCServerInfo& s : m_servers)
        names << s.Name;
    return names;
}
