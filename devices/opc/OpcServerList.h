#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// One OPC DA server class of a computer.
struct TOPCServerInfo {
    QString Name;          // ProgID
    QString ClassID;
    QString Description;   // the server's user type name
    QString Vendor;        // always empty here
};

// The OPC DA servers of a computer ("" the local one) in the categories
// given, one entry per class ID, sorted by name, names unique.
class TOPCServerList {
public:
    TOPCServerList(const QString& computer, const QStringList& categories);
    // Rebuilds the list; returns the number of servers. False in `reached`
    // when the computer's enumerator could not be created.
    int Refresh(bool* reached = nullptr);
    QStringList GetServers() const;
    int count() const { return int(m_servers.size()); }
    const TOPCServerInfo& server(int i) const { return m_servers.at(i); }
    QString classId(int i) const { return m_servers.at(i).ClassID; }

private:
    void add(const QString& name, const QString& classId, const QString& description);
    QStringList m_categories;
    QString m_computer;
    bool m_enumeratorUsed = false;
    QList<TOPCServerInfo> m_servers; // sorted by name
    bool m_categoriesGiven = false;
};
