/*
 * Builds the edit-mode and run-mode menu bars from one static table and routes every item to a
 * callback that other code installs by handler name. The constructor creates the menus, actions
 * and hidden key twins, and records each bar's top-level entries and each item's key. Afterwards,
 * setAction installs the callbacks and showBar switches between the bars. applyShortcuts runs
 * after each bar switch, each hold change and each focus-window change, and gives keys only to the
 * bar in use. Menus flagged WindowList rebuild their list of MDI windows each time they open.
 */
#include "MainMenus.h"

#include "Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

// Messages below warning level are off by default, so the qCInfo in run stays silent unless
// logging rules enable this category.
Q_LOGGING_CATEGORY(lcMenus, "korvex.menus", QtWarningMsg)

namespace {
// Short aliases that keep the table rows readable; they hold the same values as the MainMenus
// constants they name.
constexpr auto E = MainMenus::MainMenuNew;
constexpr auto R = MainMenus::MenuProcess;
constexpr unsigned H = MainMenus::Hidden;
constexpr unsigned D = MainMenus::Disabled;
// Marks the actions fillWindowList adds, so the next rebuild removes only those and keeps fixed
// items such as "Каскадом".
const char* const WindowListTag = "korvexWindowListEntry";
} // namespace

// Row fields in order: bar, menu caption, item caption, handler, key text, flags. An empty menu
// caption puts the item straight on the bar, and a null handler creates only the menu. Captions
// may repeat ("Вниз" appears twice) because items are told apart by handler.
const std::vector<MainMenus::Item>& MainMenus::items()
{
    // A function-local static, so the table is built once, on the first call, and every call
    // returns the same object.
    static const std::vector<Item> table = {
        // --- edit mode ---
        {E, "Файл", "Создать...", "NewSchemeClick", "", 0},
        {E, "Файл", "Открыть проект", "N46Click", "Ctrl+O", 0},
        {E, "Файл", "Сохранить проект", "N45Click", "Ctrl+S", 0},
        {E, "Файл", "Сохранить проект как...", "N117Click", "", 0},
        {E, "Файл", "Сохранить схему", "SaveSchemeClick", "Ctrl+A", 0},
        {E, "Файл", "Сохранить как...", "SaveSchemeAsClick", "", 0},
        {E, "Файл", "Открыть схему", "OpenSchemeClick", "Ctrl+R", 0},
        {E, "Файл", "Печать", "PrintClick", "", H},
        {E, "Файл", "На рабочий стол", "WallpaperClick", "", H | D},
        {E, "Файл", "Cохранить  в одном файле", "C2Click", "", H | D},
        {E, "Файл", "Открыть из одного файла", "N14Click", "", H | D},

        {E, "Правка", "Список переменных", "N68Click", "", 0},
        {E, "Правка", "Связать с переменной", "N73Click", "", 0},
        {E, "Правка", "Копировать", "N71Click", "Ctrl+C", 0},
        {E, "Правка", "Вставить", "N72Click", "Ctrl+V", 0},
        {E, "Правка", "Модифицировать", "N41Click", "Ctrl+M", 0},
        {E, "Правка", "Удалить", "DeleteClick", "Del", 0},
        {E, "Правка", "Вверх", "N84Click", "Ctrl+Up", 0},
        {E, "Правка", "Вниз", "N85Click", "Ctrl+Down", 0},
        {E, "Правка", "Влево", "N86Click", "Ctrl+Left", 0},
        {E, "Правка", "Вправо", "N87Click", "Ctrl+Right", 0},
        {E, "Правка", "Импорт переменных из файла без замены", "N89Click", "", 0},
        {E, "Правка", "Импорт переменных из файла с заменой", "N90Click", "", 0},
        {E, "Правка", "Объект на передний план", "N99Click", "", 0},
        {E, "Правка", "Объект на задний план", "N100Click", "", 0},
        {E, "Правка", "Сохранить переменные в tag.csv", "tagcsv1Click", "", 0},
        {E, "Правка", "Вниз", "LabelDownClick", "Ctrl+N", H},
        {E, "Правка", "Вправо", "N22Click", "Ctrl+J", H},
        {E, "Правка", "Влево", "N23Click", "Ctrl+H", H},
        {E, "Правка", "Действия", "N26Click", "Ctrl+P", H | D},
        {E, "Правка", "График изменения значений", "N13Click", "Ctrl+G", H},

        {E, "Процесс", "Пуск", "N19Click", "Ctrl+B", 0},
        {E, "Процесс", "Редактировать", "N20Click", "Ctrl+E", 0},
        {E, "Процесс", "Запись процесса", "N21Click", "Ctrl+F", 0},
        {E, "Процесс", "Запись процесса в excel", "ExcelLogClick", "Ctrl+K", 0},
        {E, "Процесс", "OPC view", "OPCwiev1Click", "", 0},

        {E, "Создать", "Текст", "N37Click", "F4", 0},
        {E, "Создать", "Рисунок (маленькие изображения)", "N38Click", "F3", 0},
        {E, "Создать", "Переменную", "N74Click", "", 0},
        {E, "Создать", "Слот", "N36Click", "", 0},
        {E, "Создать", "Дискретный вход", "N15Click", "", 0},
        {E, "Создать", "Выключатель", "N78Click", "", 0},
        {E, "Создать", "Уставку", "N88Click", "", 0},
        {E, "Создать", "Движущийся тренд", "N109Click", "", 0},
        {E, "Создать", "Ползунок", "N97Click", "", 0},
        {E, "Создать", "Дискретный вход - 2", "N98Click", "", 0},
        {E, "Создать", "Выключатель - 2", "N212Click", "", 0},
        {E, "Создать", "Рисунок (большие изображения)", "N211Click", "", 0},

        {E, "Объекты", "Индикатор", "AbValueInd1Click", "", H},
        {E, "Объекты", "AbBar", "AbBar1Click", "", H},
        {E, "Объекты", "Bar (вертикальный)", "AbVBar1Click", "", H},
        {E, "Объекты", "Bar (горизонтальный)", "AbHBar1Click", "", H},
        {E, "Объекты", "Термометр", "AbThermometer1Click", "", H},
        {E, "Объекты", "Ёмкость (цистерна)", "AbTank1Click", "", 0},
        {E, "Объекты", "Прибор (вертикальный)", "AbVMeter1Click", "", H},
        {E, "Объекты", "Прибор (горизонтальный)", "AbHMeter1Click", "", H},
        {E, "Объекты", "Стрелочный прибор 120 град", "Ab120Meter1Click", "", H},
        {E, "Объекты", "Стрелочный прибор 180 град", "Ab180Meter1Click", "", H},
        {E, "Объекты", "Стрелочный прибор 270 град", "Ab270Meter1Click", "", H},
        {E, "Объекты", "Тренд на 2 канала (осциллограф)", "AbMiniTrend1Click", "", H},
        {E, "Объекты", "Тренд на 8 каналов", "rend1Click", "", H},
        {E, "Объекты", "Круговой потенциометр", "Dial1Click", "", 0},
        {E, "Объекты", "Круговой потенциометр - 2", "GearDial1Click", "", 0},
        {E, "Объекты", "Ползунок (горизонтальный)", "HSlider1Click", "", 0},
        {E, "Объекты", "Ползунок (вертикальный)", "VSlider1Click", "", 0},
        {E, "Объекты", "Лампочка", "LED1Click", "", 0},
        {E, "Объекты", "Цветная кнопка", "ColBitBtn1Click", "", 0},
        {E, "Объекты", "Тумблер", "RockerSwitch1Click", "", 0},
        {E, "Объекты", "Переключатель", "oggleSwitch1Click", "", 0},
        {E, "Объекты", "Список Алармов", "N110Click", "", 0},

        {E, "Ещё объекты", "Дискретный вход без переменной", "N93Click", "", 0},
        {E, "Ещё объекты", "Выключатель без переменной", "N92Click", "", 0},
        {E, "Ещё объекты", "Ползунок без переменной", "N96Click", "", 0},
        {E, "Ещё объекты", "Слот без переменной", "N91Click", "", 0},
        {E, "Ещё объекты", "Кнопка", "N24Click", "", 0},
        {E, "Ещё объекты", "График", "N25Click", "", 0},
        {E, "Ещё объекты", "Таблица", "N47Click", "", 0},
        {E, "Ещё объекты", "Выбор даты", "N52Click", "", 0},
        {E, "Ещё объекты", "Список строк", "N57Click", "", 0},
        {E, "Ещё объекты", "Текст", "N59Click", "", 0},
        {E, "Ещё объекты", "Графические примитивы", "N60Click", "", 0},
        {E, "Ещё объекты", "Ползунок (старый)", "N65Click", "", 0},
        {E, "Ещё объекты", "Кнопка2", "N210Click", "", 0},
        {E, "Ещё объекты", "Часы", "N62Click", "", 0},
        {E, "Ещё объекты", "Тренд с таймером", "N64Click", "", 0},
        {E, "Ещё объекты", "ProgressBar", "ProgressBar1Click", "", 0},
        {E, "Ещё объекты", "Расширенный ProgressBar", "ProgressBar2Click", "", 0},
        {E, "Ещё объекты", "Дискретный вход без переменной - 2", "N213Click", "", 0},
        {E, "Ещё объекты", "Выключатель без переменной - 2", "N214Click", "", 0},
        {E, "Ещё объекты", "Модус компонент", "N28Click", "", H},
        {E, "Ещё объекты", "Метка", "N56Click", "", H},
        {E, "Ещё объекты", "Изображение", "N58Click", "", H},
        {E, "Ещё объекты", "Switch", "Switch1Click", "", H},
        {E, "Ещё объекты", "Картинка", "N61Click", "", H},
        {E, "Ещё объекты", "Текстовая метка 2", "N66Click", "", H},
        {E, "Ещё объекты", "Изображение с двумя состояниями", "N67Click", "", H},

        {E, "Настройки", "Архивирование данных", "ArchivingClick", "", 0},
        {E, "Настройки", "Параметры связи с OPC-серверами и внешними устройствами", "N27Click", "", 0},
        {E, "Настройки", "Настройка протокола ModBus", "ModBus1Click", "", 0},
        {E, "Настройки", "Список переменных", "N76Click", "", 0},
        // Ctrl+A belongs to "Сохранить схему" alone: this item shows no key.
        {E, "Настройки", "Свойства страницы (Название схемы)", "C1Click", "", 0},
        {E, "Настройки", "Параметры ОРС, запуска, список пользователей", "EnvironmentClick", "", 0},
        {E, "Настройки", "Цвет фона", "BackgroundColourClick", "", 0},
        {E, "Настройки", "Фоновый рисунок", "N17Click", "", 0},
        {E, "Настройки", "Параметры ModBus-Slave, МЭК 60870-5-104 Slave", "ModBusSlave1Click", "", 0},
        {E, "Настройки", "Переход в окно набором наименования", "N101Click", "", 0},
        {E, "Настройки", "Установить пароль на редактирование", "N103Click", "", 0},

        {E, "Отобразить", "Решетка", "GridClick", "", 0},
        {E, "Отобразить", "Редактор свойств", "edit1Click", "", 0},
        {E, "Отобразить", "Список таймеров", "N50Click", "", 0},
        {E, "Отобразить", "События при запуске", "N63Click", "", 0},
        {E, "Отобразить", "Список переменных", "N80Click", "", 0},
        {E, "Отобразить", "Список алармов", "AlarmListClick", "", 0},
        {E, "Отобразить", "Окно алармов", "AlarmWindowClick", "", 0},

        {E, "Окна", "Каскадом", "CascadeClick", "", WindowList},
        {E, "Окна", "Мозаикой", "TileClick", "", 0},
        {E, "Окна", "Минимизировать", "MinimizeClick", "", 0},

        {E, "Справка", "О программе", "AboutClick", "", 0},
        {E, "Справка", "Справка", "ManualClick", "", 0},

        // --- run mode ---
        {R, "Действие", "Остановить", "N82Click", "Ctrl+E", 0},
        {R, "Действие", "ОРС - просмотр", "N83Click", "Ctrl+W", 0},
        {R, "Действие", "Показать окно алармов", "ShowAlarmWindowClick", "", 0},
        {R, "Действие", "Перейти в окно", "N102Click", "F9", 0},
        {R, "Действие", "Просмотр данных ModBus", "ModBus2Click", "", 0},
        {R, "Действие", "Подстановка значений МЭК 60870-5-104, ModBus Slave", "N1042Click", "", 0},
        {R, "Действие", "Установить качество для всех МЭК-104", "N1041Click", "", H},
        {R, "Оператор", "Регистрация", "N107Click", "", 0},
        {R, "Оператор", "Сброс регистрации", "N108Click", "", 0},
        {R, "Перейти на схему", nullptr, nullptr, "", WindowList},
        {R, "Архив", "Показать журнал", "ShowJournalClick", "", 0},
        {R, "Архив", "Показать таблицу измерений", "ShowMeasurementTableClick", "", 0},
        {R, "", "О программе", "AboutRunClick", "", 0},
    };
    return table;
}

// The message m_unavailable shows when an item without a callback is chosen; for example "Печать"
// gives "Команда «Печать» пока недоступна".
QString MainMenus::unavailableText(const QString& caption)
{
    return QStringLiteral("Команда «%1» пока недоступна").arg(caption);
}

// menus and m_barEntries are indexed by it.bar, so the two bar values must be 0 and 1, as the
// loops in showBar and setHeld also expect. Menus are keyed per bar, so a caption used in both
// bars would make two separate menus.
MainMenus::MainMenus(QMainWindow& main, QMdiArea* mdi)
    : QObject(&main), m_main(main), m_mdi(mdi)
{
    setObjectName(QStringLiteral("MainMenus"));
    QMenuBar* bar = main.menuBar();
    QHash<QString, QMenu*> menus[2];
    for (const Item& it : items()) {
        const QString menuCaption = QString::fromUtf8(it.menu);
        QAction* action = nullptr;
        // A direct bar action, such as the run-mode "О программе", is recorded as a bar entry so
        // showBar can hide it along with the menus.
        if (menuCaption.isEmpty()) {
            action = bar->addAction(QString::fromUtf8(it.caption));
            m_barEntries[it.bar] << action;
        } else {
            // A reference into the hash, so the first item with a new caption creates the menu.
            // The bar's menu order therefore follows each caption's first appearance in the table.
            QMenu*& menu = menus[it.bar][menuCaption];
            if (!menu) {
                menu = new QMenu(menuCaption, bar);
                // The bar prefix keeps object names distinct even if both bars used the same menu
                // caption.
                menu->menuAction()->setObjectName(QString::fromUtf8(it.bar == MainMenuNew ? "MainMenuNew_" : "MenuProcess_")
                                                  + menuCaption);
                bar->addMenu(menu);
                m_barEntries[it.bar] << menu->menuAction();
            }
            if (it.flags & WindowList) {
                menu->setProperty("korvexWindowList", true);
                connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillWindowList(menu); });
            }
            // A row with a null handler only creates its menu, as "Перейти на схему" does. Its
            // items come solely from fillWindowList.
            if (!it.handler)
                continue;
            action = menu->addAction(QString::fromUtf8(it.caption));
        }
        const QString handler = QString::fromUtf8(it.handler);
        const QString caption = QString::fromUtf8(it.caption);
        // The object name is the handler without its "Click" suffix, so "NewSchemeClick" becomes
        // "NewScheme".
        QString name = handler;
        if (name.endsWith(QLatin1String("Click")))
            name.chop(5);
        action->setObjectName(name);
        action->setEnabled(!(it.flags & Disabled));
        action->setProperty("korvexDisabledItem", bool(it.flags & Disabled)); // a hidden action reads as disabled
        action->setVisible(!(it.flags & Hidden));
        // Key text is parsed as portable text, for example "Ctrl+Up". An empty string gives an
        // empty sequence, and the item then gets no key. The key is only recorded here;
        // applyShortcuts assigns it.
        const QKeySequence key(QString::fromLatin1(it.key), QKeySequence::PortableText);
        if (!key.isEmpty()) {
            if (it.flags & Hidden) {
                // A hidden menu item reacts to no key: a twin on the window carries it.
                auto* twin = new QAction(action->text(), &main);
                // The twin is named after the item plus "Key" (for example "LabelDownKey"), is
                // owned by the main window, and runs the same handler. m_keys holds the twin in
                // place of the hidden action.
                twin->setObjectName(name + QStringLiteral("Key"));
                twin->setEnabled(!(it.flags & Disabled));
                main.addAction(twin);
                connect(twin, &QAction::triggered, this, [this, handler, caption] { run(handler, caption); });
                m_keys.push_back({twin, it.bar, key});
            } else {
                m_keys.push_back({action, it.bar, key});
            }
        }
        // handler and caption are captured by value, so the lambda does not depend on the loop's
        // locals.
        connect(action, &QAction::triggered, this, [this, handler, caption] { run(handler, caption); });
        // m_items lists every action per handler. setAction accepts only handlers found here, and
        // action() returns the first entry.
        m_items[handler] << action;
    }
    // The default reporter for items without a callback: an information box with an OK button.
    m_unavailable = [](const QString& caption) {
        kvx::dialogs().messageBox(unavailableText(caption), QStringLiteral("Korvex"), kvx::MsgIcon::Information,
                                  kvx::MbOk);
    };
    // Called after every entry is collected, so the run-mode bar starts hidden and the edit-mode
    // keys are assigned.
    showBar(MainMenuNew);
    // The edit-mode keys follow the active window (see applyShortcuts).
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, [this] { applyShortcuts(); });
}

MainMenus::~MainMenus() = default;

// Looks for the top-level widget that owns the focused window. It returns true only when that
// widget is a Qt::Tool window, is not the main window, and has a parent inside the main window. No
// focus window, or no matching widget, gives false.
bool MainMenus::toolWindowActive() const
{
    const QWindow* focus = QGuiApplication::focusWindow();
    if (!focus)
        return false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == focus)
            return w != &m_main && w->windowType() == Qt::Tool && w->parentWidget()
                && w->parentWidget()->window() == &m_main;
    return false;
}

// An unknown handler gets a warning, is added to m_refused, and the call returns false without
// storing the callback.
bool MainMenus::setAction(const QString& handler, std::function<void()> action)
{
    if (!m_items.contains(handler)) {
        qCWarning(lcMenus, "main menu: no item has the handler \"%s\"; its action is not installed",
                  qUtf8Printable(handler));
        m_refused << handler;
        return false;
    }
    m_actions.insert(handler, std::move(action));
    return true;
}

// value() gives an empty std::function for a handler never installed, and that compares equal to
// nullptr.
bool MainMenus::hasAction(const QString& handler) const
{
    return m_actions.value(handler) != nullptr;
}

QAction* MainMenus::action(const QString& handler) const
{
    const QList<QAction*> list = m_items.value(handler);
    return list.isEmpty() ? nullptr : list.first();
}

// Searches only the bar entries of the given bar and skips direct actions, which have no menu. The
// caption must match the table text exactly.
QMenu* MainMenus::menu(Bar bar, const QString& caption) const
{
    for (QAction* a : m_barEntries[bar])
        if (a->menu() && a->text() == caption)
            return a->menu();
    return nullptr;
}

QList<QAction*> MainMenus::barEntries(Bar bar) const
{
    return m_barEntries[bar];
}

// The caption passed to run is the action's text before any tab. Without an action, the handler
// name serves as the caption.
void MainMenus::trigger(const QString& handler)
{
    QAction* a = action(handler);
    run(handler, a ? a->text().section(QLatin1Char('\t'), 0, 0) : handler);
}

// With no callback, the item is logged every time but reported to the user only once per handler
// during this object's life, because m_reported remembers it. A cleared m_unavailable skips the
// report.
void MainMenus::run(const QString& handler, const QString& caption)
{
    const std::function<void()> action = m_actions.value(handler);
    if (action) {
        action();
        return;
    }
    qCInfo(lcMenus, "main menu: %s has no action", qUtf8Printable(handler));
    if (m_reported.contains(handler))
        return;
    m_reported.insert(handler);
    if (m_unavailable)
        m_unavailable(caption);
}

// Only the top-level entries of each bar are toggled. Items hidden inside menus by the Hidden flag
// stay hidden.
void MainMenus::showBar(Bar bar)
{
    m_bar = bar;
    for (int b = 0; b < 2; ++b)
        for (QAction* a : m_barEntries[b])
            a->setVisible(b == bar);
    applyShortcuts();
}

void MainMenus::applyShortcuts()
{
    // Only the bar in use owns keys: the two bars share some (Ctrl+E). The
    // edit-mode keys act on the scheme windows: while a tool window of the
    // main window (the object editor) is active they are withdrawn, so that
    // Del or Ctrl+A typed there go to the widget that has the focus.
    const bool keysAway = m_held || (m_bar == MainMenuNew && toolWindowActive());
    // A withdrawn key is an empty sequence, so the twin actions stay in place but react to nothing
    // until the next call.
    for (const KeyOwner& k : m_keys)
        k.action->setShortcut(k.bar == m_bar && !keysAway ? k.key : QKeySequence());
}

// Checks keys registered for either bar, whether or not they are assigned at the moment; for
// example Ctrl+E is found in both bars.
bool MainMenus::ownsKey(const QKeySequence& key) const
{
    for (const KeyOwner& k : m_keys)
        if (k.key == key)
            return true;
    return false;
}

// Enables or disables the top-level entries of both bars, not the items inside the menus.
// Releasing the hold enables every top-level entry again, and applyShortcuts gives the keys back.
void MainMenus::setHeld(bool held)
{
    m_held = held;
    for (int b = 0; b < 2; ++b)
        for (QAction* a : m_barEntries[b])
            a->setEnabled(!held);
    applyShortcuts();
}

// Removes the entries from the previous opening and then adds one checkable action per MDI window,
// checking the active one. deleteLater defers the deletion until control returns to the event
// loop.
void MainMenus::fillWindowList(QMenu* menu)
{
    for (QAction* a : menu->actions())
        if (a->property(WindowListTag).toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    if (!m_mdi)
        return;
    const QList<QMdiSubWindow*> windows = m_mdi->subWindowList();
    if (windows.isEmpty())
        return;
    // A separator is added only when fixed items precede the list: "Окна" gets one after its three
    // commands, while "Перейти на схему" has none.
    if (!menu->actions().isEmpty()) {
        QAction* sep = menu->addSeparator();
        sep->setProperty(WindowListTag, true);
    }
    int n = 0;
    for (QMdiSubWindow* sub : windows) {
        ++n;
        const QString title = sub->widget() ? sub->widget()->windowTitle() : sub->windowTitle();
        // The first nine windows get the accelerators &1 to &9. For example, the third reads "&3
        // Title", while the tenth shows its bare title.
        QAction* a = menu->addAction(n < 10 ? QStringLiteral("&%1 %2").arg(n).arg(title) : title);
        a->setProperty(WindowListTag, true);
        a->setCheckable(true);
        a->setChecked(sub == m_mdi->activeSubWindow());
        // A QPointer, so a window closed between the menu opening and the click is seen as null
        // and ignored. A minimized target is restored before it is activated.
        QPointer<QMdiSubWindow> target(sub);
        connect(a, &QAction::triggered, this, [this, target] {
            if (!target || !m_mdi)
                return;
            if (target->isMinimized())
                target->showNormal();
            m_mdi->setActiveSubWindow(target);
        });
    }
}
