#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// Element classes that schemes may hold, by class name, in the order they
// were registered. Element libraries add their factories; the scheme file and
// the clipboard create controls only through this table.
class ElementRegistry {
public:
    using Factory = std::function<QObject*(QObject* owner)>;

    static ElementRegistry& instance();

    // Registers a class name; a later call with a factory fills it in.
    void registerClass(const QString& className, Factory factory = {});
    bool isRegistered(const QString& className) const;
    QObject* create(const QString& className, QObject* owner) const; // nullptr when unknown or no factory
    QStringList classNames() const { return m_order; }

    // The element classes the main window registers when it is created.
    static QStringList mainWindowClasses();

private:
    QStringList m_order;
    QHash<QString, Factory> m_factories;
};
