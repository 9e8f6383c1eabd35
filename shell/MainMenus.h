#pragma once
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QAction;
class QMainWindow;
class QMdiArea;
class QMenu;

// The two menu bars of the main window: the edit-mode bar `MainMenuNew` and
// the run-mode bar `MenuProcess`, built from one table. Both live in the main
// window's one QMenuBar; the bar not in use has its menus hidden and its
// shortcuts released, so equal keys of the two bars (Ctrl+E) never clash.
//
// Every item is known by the name of its handler ("N45Click",
// "tagcsv1Click", ...). The code that owns a command installs its action
// under that name with setAction(); a name no item has is refused loudly.
// An item whose action is not installed says once that it is not available.
class MainMenus : public QObject {
    Q_OBJECT
public:
    enum Bar { MainMenuNew, MenuProcess };
    enum Flag : unsigned {
        Hidden = 1,        // not shown; an enabled hidden item still answers its shortcut
        Disabled = 2,
        WindowList = 8,    // the open scheme windows are listed after this menu's items
    };
    struct Item {
        Bar bar;
        const char* menu;     // caption of the bar's menu; empty: the item stands on the bar itself
        const char* caption;
        const char* handler;  // name under which the action is installed
        const char* key;      // portable key text ("Ctrl+O", "F4", "Del"); empty: none
        unsigned flags;
    };
    // Every item of both bars, in menu order.
    static const std::vector<Item>& items();

    // Builds both bars on `main`'s menu bar; the edit-mode bar is shown.
    // `mdi` gives the scheme windows of the window lists.
    MainMenus(QMainWindow& main, QMdiArea* mdi);
    ~MainMenus() override;

    // Installs the action of every item carrying `handler` (replacing an
    // earlier one). An unknown name is a programming error: refused (false),
    // logged as a warning and kept in refusedActions().
    bool setAction(const QString& handler, std::function<void()> action);
    bool hasAction(const QString& handler) const;
    const QStringList& refusedActions() const { return m_refused; }
    // Runs the item's command as a click would.
    void trigger(const QString& handler);

    // The bar in use: "Пуск" shows the run-mode bar, "Редактировать" the
    // edit-mode bar.
    void showBar(Bar bar);
    Bar currentBar() const { return m_bar; }
    // Held, the bars' menus are disabled and no item answers its key (while
    // the automatic start loads); trigger() still runs a command.
    void setHeld(bool held);
    // Whether an item of either bar has this key.
    bool ownsKey(const QKeySequence& key) const;
    bool held() const { return m_held; }

    // The menu items of a handler (an item may stand twice), the first one,
    // a menu of a bar by caption, the top-level entries of a bar.
    QList<QAction*> actions(const QString& handler) const { return m_items.value(handler); }
    QAction* action(const QString& handler) const;
    QMenu* menu(Bar bar, const QString& caption) const;
    QList<QAction*> barEntries(Bar bar) const;

    // How "not available yet" is told; by default a message box. Told once per handler.
    void setUnavailableReport(std::function<void(const QString& caption)> report)
    {
        m_unavailable = std::move(report);
    }
    static QString unavailableText(const QString& caption);

private:
    void run(const QString& handler, const QString& caption);
    void fillWindowList(QMenu* menu);
    void applyShortcuts();
    bool toolWindowActive() const; // a tool window of the main window has the focus

    QMainWindow& m_main;
    QPointer<QMdiArea> m_mdi;
    Bar m_bar = MainMenuNew;
    bool m_held = false;
    QHash<QString, QList<QAction*>> m_items;
    QHash<QString, std::function<void()>> m_actions;
    // Items that own a key: the action carrying it, its bar and the key.
    struct KeyOwner {
        QAction* action;
        Bar bar;
        QKeySequence key;
    };
    std::vector<KeyOwner> m_keys;
    QList<QAction*> m_barEntries[2];
    QSet<QString> m_reported;
    QStringList m_refused;
    std::function<void(const QString&)> m_unavailable;
};
