/*
 * Puts Qt's tray icon behind INotificationIcon. The icon and its menu are made on the first show
 * and reused after that. A click, a double-click or the menu command each lead to onRestore when
 * it is set.
 */
#include "NotificationIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace kvx {

QtNotificationIcon::QtNotificationIcon(QObject* parent) : QObject(parent) {}

QtNotificationIcon::~QtNotificationIcon()
{
    // Both were made without a parent, so they are deleted here.
    delete m_icon;
    delete m_menu;
}

bool QtNotificationIcon::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtNotificationIcon::show(const QIcon& icon, const QString& tip)
{
    if (!m_icon) {
        m_icon = new QSystemTrayIcon;
        m_menu = new QMenu;
        m_menu->addAction(QStringLiteral("Развернуть"), this, [this] {
            if (onRestore)
                onRestore();
        });
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                if (onRestore)
                    onRestore();
            }
        });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    m_icon->show();
}

void QtNotificationIcon::hide()
{
    if (m_icon)
        m_icon->hide();
}

// False before the first show, since no icon exists yet.
bool QtNotificationIcon::isShown() const { return m_icon && m_icon->isVisible(); }

} // namespace kvx
