#pragma once
// The icon in the notification area that stands for a hidden window. Behind
// an interface so that tests (and desktops without a notification area) can
// see what the window asked for.

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>

class QSystemTrayIcon;
class QMenu;

namespace kvx {

class INotificationIcon {
public:
    virtual ~INotificationIcon() = default;
    // A notification area exists to put the icon into.
    virtual bool isAvailable() const = 0;
    virtual void show(const QIcon& icon, const QString& tip) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
    // Called when the operator clicks the icon or chooses its menu command.
    std::function<void()> onRestore;
};

// Qt's system tray icon with a one-command menu ("Развернуть").
class QtNotificationIcon : public QObject, public INotificationIcon {
    Q_OBJECT
public:
    explicit QtNotificationIcon(QObject* parent = nullptr);
    ~QtNotificationIcon() override;
    bool isAvailable() const override;
    void show(const QIcon& icon, const QString& tip) override;
    void hide() override;
    bool isShown() const override;

private:
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};

// For tests: available or not as told, records what was shown.
class FakeNotificationIcon : public INotificationIcon {
public:
    bool available = true;
    bool shown = false;
    QString tip;
    int shows = 0;
    bool isAvailable() const override { return available; }
    void show(const QIcon&, const QString& t) override { shown = true; tip = t; ++shows; }
    void hide() override { shown = false; }
    bool isShown() const override { return shown; }
    void click() { if (onRestore) onRestore(); }
};

} // namespace kvx
