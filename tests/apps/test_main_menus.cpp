// The main window's two menu bars as the operator sees them, and the
// commands that stand on them.
#include "KorvexWiring.h"
#include "MainMenus.h"

#include "Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One line per visible item: "menu|caption|key"; the key as the menu shows it.
QStringList shownItems(TMain& main)
{
    // Builds the list in menu-bar order, so comparing it with a table also checks the order of the
    // menus and of the items inside each one.
    QStringList out;
    for (QAction* top : main.menuBar()->actions()) {
        // Top-level entries of the bar not in use are hidden, and skipping them lets this one
        // function read whichever bar is current.
        if (!top->isVisible())
            continue;
        // A top-level command with no menu of its own yields "|caption|", with an empty menu part
        // and an empty key, like the last line of RunBar.
        if (!top->menu()) {
            out << QStringLiteral("|") + top->text() + QStringLiteral("|");
            continue;
        }
        for (QAction* a : top->menu()->actions()) {
            // Separators, hidden items and the window-list entries added when a menu is shown are
            // dropped, so the tables do not depend on which windows are open.
            if (!a->isVisible() || a->isSeparator() || a->property("korvexWindowListEntry").toBool())
                continue;
            const QString text = a->text();
            // The caption is the text before the first tab; text with no tab gives the whole text
            // as caption.
            const QString caption = text.section(QLatin1Char('\t'), 0, 0);
            // A set shortcut wins. Only when it is empty is the key taken from after the tab in
            // the text, so "Копировать\tCtrl+C" with no shortcut still gives key "Ctrl+C".
            QString key = a->shortcut().toString(QKeySequence::PortableText);
            if (key.isEmpty())
                key = text.section(QLatin1Char('\t'), 1);
            out << top->text() + QLatin1Char('|') + caption + QLatin1Char('|') + key;
        }
    }
    return out;
}

// Splits an expected table into one entry per line; SkipEmptyParts drops the empty piece after the
// raw string's final newline.
QStringList lines(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Expected edit bar, one "menu|caption|key" line per shown item as shownItems writes it; an empty
// third field means the item shows no key.
const char* const EditBar = R"(Файл|Создать...|
Файл|Открыть проект|Ctrl+O
Файл|Сохранить проект|Ctrl+S
Файл|Сохранить проект как...|
Файл|Сохранить схему|Ctrl+A
Файл|Сохранить как...|
Файл|Открыть схему|Ctrl+R
Правка|Список переменных|
Правка|Связать с переменной|
Правка|Копировать|Ctrl+C
Правка|Вставить|Ctrl+V
Правка|Модифицировать|Ctrl+M
Правка|Удалить|Del
Правка|Вверх|Ctrl+Up
Правка|Вниз|Ctrl+Down
Правка|Влево|Ctrl+Left
Правка|Вправо|Ctrl+Right
Правка|Импорт переменных из файла без замены|
Правка|Импорт переменных из файла с заменой|
Правка|Объект на передний план|
Правка|Объект на задний план|
Правка|Сохранить переменные в tag.csv|
Процесс|Пуск|Ctrl+B
Процесс|Редактировать|Ctrl+E
Процесс|Запись процесса|Ctrl+F
Процесс|Запись процесса в excel|Ctrl+K
Процесс|OPC view|
Создать|Текст|F4
Создать|Рисунок (маленькие изображения)|F3
Создать|Переменную|
Создать|Слот|
Создать|Дискретный вход|
Создать|Выключатель|
Создать|Уставку|
Создать|Движущийся тренд|
Создать|Ползунок|
Создать|Дискретный вход - 2|
Создать|Выключатель - 2|
Создать|Рисунок (большие изображения)|
Объекты|Ёмкость (цистерна)|
Объекты|Круговой потенциометр|
Объекты|Круговой потенциометр - 2|
Объекты|Ползунок (горизонтальный)|
Объекты|Ползунок (вертикальный)|
Объекты|Лампочка|
Объекты|Цветная кнопка|
Объекты|Тумблер|
Объекты|Переключатель|
Объекты|Список Алармов|
Ещё объекты|Дискретный вход без переменной|
Ещё объекты|Выключатель без переменной|
Ещё объекты|Ползунок без переменной|
Ещё объекты|Слот без переменной|
Ещё объекты|Кнопка|
Ещё объекты|График|
Ещё объекты|Таблица|
Ещё объекты|Выбор даты|
Ещё объекты|Список строк|
Ещё объекты|Текст|
Ещё объекты|Графические примитивы|
Ещё объекты|Ползунок (старый)|
Ещё объекты|Кнопка2|
Ещё объекты|Часы|
Ещё объекты|Тренд с таймером|
Ещё объекты|ProgressBar|
Ещё объекты|Расширенный ProgressBar|
Ещё объекты|Дискретный вход без переменной - 2|
Ещё объекты|Выключатель без переменной - 2|
Настройки|Архивирование данных|
Настройки|Параметры связи с OPC-серверами и внешними устройствами|
Настройки|Настройка протокола ModBus|
Настройки|Список переменных|
Настройки|Свойства страницы (Название схемы)|
Настройки|Параметры ОРС, запуска, список пользователей|
Настройки|Цвет фона|
Настройки|Фоновый рисунок|
Настройки|Параметры ModBus-Slave, МЭК 60870-5-104 Slave|
Настройки|Переход в окно набором наименования|
Настройки|Установить пароль на редактирование|
Отобразить|Решетка|
Отобразить|Редактор свойств|
Отобразить|Список таймеров|
Отобразить|События при запуске|
Отобразить|Список переменных|
Отобразить|Список алармов|
Отобразить|Окно алармов|
Окна|Каскадом|
Окна|Мозаикой|
Окна|Минимизировать|
Справка|О программе|
Справка|Справка|
)";

// Expected run bar; its last line, with an empty menu part, is a top-level command that has no
// menu.
const char* const RunBar = R"(Действие|Остановить|Ctrl+E
Действие|ОРС - просмотр|Ctrl+W
Действие|Показать окно алармов|
Действие|Перейти в окно|F9
Действие|Просмотр данных ModBus|
Действие|Подстановка значений МЭК 60870-5-104, ModBus Slave|
Оператор|Регистрация|
Оператор|Сброс регистрации|
Архив|Показать журнал|
Архив|Показать таблицу измерений|
|О программе|
)";

} // namespace

TEST(MainMenus, BothBarsShowTheirItemsAndKeysAndSwapWithTheMode)
{
    // Replaces the program's dialogs for the length of the test; the fourth test reads what would
    // have been asked through dialogs.fake.asked.
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // Every handler name the wiring tried to attach and the menus refused is printed on failure,
    // so a broken hook-up names itself.
    EXPECT_TRUE(main->menus().refusedActions().isEmpty())
        << qPrintable(main->menus().refusedActions().join(QStringLiteral(", ")));

    // Right after creation the edit bar is the one in use.
    EXPECT_EQ(shownItems(*main), lines(EditBar));
    // The hidden items of the edit bar: present, not shown; the disabled ones greyed.
    struct Hidden {
        const char* handler;
        const char* caption;
        bool enabled;
    };
    // Each entry gives the handler name, the caption compared verbatim with the item text, and
    // whether the item lacks the korvexDisabledItem mark.
    for (const Hidden& h : {Hidden{"PrintClick", "Печать", true}, Hidden{"WallpaperClick", "На рабочий стол", false},
                            Hidden{"C2Click", "Cохранить  в одном файле", false},
                            Hidden{"N14Click", "Открыть из одного файла", false},
                            Hidden{"N26Click", "Действия", false}, Hidden{"LabelDownClick", "Вниз", true},
                            Hidden{"N22Click", "Вправо", true}, Hidden{"N23Click", "Влево", true},
                            Hidden{"N13Click", "График изменения значений", true},
                            Hidden{"N28Click", "Модус компонент", true},
                            Hidden{"AbValueInd1Click", "Индикатор", true}}) {
        // Hidden items cannot be reached through shownItems, so they are looked up by handler
        // name.
        QAction* a = main->menus().action(QString::fromLatin1(h.handler));
        ASSERT_NE(a, nullptr) << h.handler;
        EXPECT_FALSE(a->isVisible()) << h.handler;
        EXPECT_EQ(a->text(), QString::fromUtf8(h.caption)) << h.handler;
        // "Enabled" here means the korvexDisabledItem property is not set, not QAction::isEnabled.
        EXPECT_EQ(!a->property("korvexDisabledItem").toBool(), h.enabled) << h.handler;
    }

    // N19Click must set ProcessMode and make the run bar current.
    main->N19Click();
    ASSERT_TRUE(main->runtime().ProcessMode);
    EXPECT_EQ(main->menus().currentBar(), MainMenus::MenuProcess);
    QStringList run = shownItems(*main);
    EXPECT_EQ(run, lines(RunBar));
    // "Перейти на схему" has no line in RunBar, yet it must exist as a menu of the run bar; the
    // last test fills it with window entries.
    EXPECT_NE(main->menus().menu(MainMenus::MenuProcess, QStringLiteral("Перейти на схему")), nullptr);

    // N20Click leaves process mode, and the edit bar must come back exactly as before.
    main->N20Click();
    EXPECT_EQ(shownItems(*main), lines(EditBar));
}

// Keys reach the bar in use only: Ctrl+E of both bars never clashes, the
// hidden items answer theirs, and the edit bar's keys are dead in run mode.
TEST(MainMenus, KeysBelongToTheBarInUse)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // QTest key events reach shortcuts only in a shown, active window, hence the show, activation
    // and wait.
    main->show();
    QApplication::setActiveWindow(main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QStringList ran;
    // These handlers are replaced by recorders, so each key press leaves in ran the names of
    // whatever it ran.
    for (const char* h : {"OpenSchemeClick", "LabelDownClick", "N22Click", "N23Click", "N13Click", "SaveSchemeClick",
                          "C1Click", "N26Click"})
        main->menus().setAction(QString::fromLatin1(h), [&ran, h] { ran << QString::fromLatin1(h); });

    // Keys of hidden edit-bar items and of shown ones; an empty expected name means the key must
    // run nothing at all.
    const struct {
        QKeySequence key;
        const char* expected;
    } editKeys[] = {{QKeySequence(QStringLiteral("Ctrl+N")), "LabelDownClick"},
                    {QKeySequence(QStringLiteral("Ctrl+J")), "N22Click"},
                    {QKeySequence(QStringLiteral("Ctrl+H")), "N23Click"},
                    {QKeySequence(QStringLiteral("Ctrl+G")), "N13Click"},
                    {QKeySequence(QStringLiteral("Ctrl+A")), "SaveSchemeClick"},
                    {QKeySequence(QStringLiteral("Ctrl+R")), "OpenSchemeClick"},
                    {QKeySequence(QStringLiteral("Ctrl+P")), ""}}; // "Действия" is disabled
    for (const auto& k : editKeys) {
        // Cleared for each key, so a key that fires two handlers shows as "a,b" and fails the
        // comparison.
        ran.clear();
        QTest::keySequence(main.get(), k.key);
        EXPECT_EQ(ran.join(QLatin1Char(',')), QString::fromLatin1(k.expected)) << qPrintable(k.key.toString());
    }

    // Ctrl+B is "Пуск" of the edit bar, which must switch to process mode.
    QTest::keySequence(main.get(), QKeySequence(QStringLiteral("Ctrl+B")));
    ASSERT_TRUE(main->runtime().ProcessMode);
    ran.clear();
    // Edit-bar keys, including Ctrl+N of the hidden LabelDownClick item, must run nothing while
    // the run bar is in use.
    for (const char* key : {"Ctrl+R", "Ctrl+N", "Ctrl+A"})
        QTest::keySequence(main.get(), QKeySequence(QString::fromLatin1(key)));
    EXPECT_TRUE(ran.isEmpty()) << qPrintable(ran.join(QLatin1Char(',')));
    // Ctrl+E means "Редактировать" on the edit bar and "Остановить" on the run bar; here the run
    // bar's meaning must win and leave process mode.
    QTest::keySequence(main.get(), QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_FALSE(main->runtime().ProcessMode);
}

// Every key of the bar in use runs its own item and nothing else, with two
// scheme windows open as in the example: no hidden item, no item of the
// other bar and no window's own menu holds the same key (Ctrl+W opens
// "ОРС - просмотр" in run mode).
TEST(MainMenus, EachKeyOfTheBarInUseRunsItsOwnItem)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // A second scheme window titled "Панель 2" is opened, so two windows' own menus are present
    // while the keys are pressed.
    main->addSchemeWindow(korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("Панель 2")))->show();
    main->show();
    QApplication::setActiveWindow(main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    // Waits up to 10000 ms until held() reports false before any key is sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->menus().held(); }, 10000));
    QStringList ran;
    // Every item with a handler gets a recorder, hidden ones and those of the other bar included,
    // so a stray run of any of them shows up in ran.
    for (const MainMenus::Item& it : MainMenus::items())
        if (it.handler)
            main->menus().setAction(QString::fromLatin1(it.handler), [&ran, h = it.handler] { ran << QString::fromLatin1(h); });
    for (const MainMenus::Bar bar : {MainMenus::MainMenuNew, MainMenus::MenuProcess}) {
        if (bar == MainMenus::MenuProcess) {
            main->N19Click();
            ASSERT_TRUE(main->runtime().ProcessMode);
        }
        for (const MainMenus::Item& it : MainMenus::items()) {
            // Skips items of the other bar, items without a handler, items whose key string is
            // empty, and items flagged Disabled.
            if (it.bar != bar || !it.handler || !*it.key || (it.flags & MainMenus::Disabled))
                continue;
            ran.clear();
            QTest::keySequence(main.get(), QKeySequence(QString::fromLatin1(it.key)));
            // A failure names the key and the caption of the item that should have run.
            EXPECT_EQ(ran.join(QLatin1Char(',')), QString::fromLatin1(it.handler)) << it.key << " (" << it.caption << ")";
        }
    }
    // Leaves process mode before the test ends.
    main->N20Click();
}

TEST(MainMenus, UnknownHandlerIsRefusedAndAMissingActionSaysSoOnce)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // setAction returns false for a handler name that no item carries, and that name becomes the
    // only entry of refusedActions.
    EXPECT_FALSE(main->menus().setAction(QStringLiteral("NoSuchItemClick"), [] {}));
    EXPECT_EQ(main->menus().refusedActions(), QStringList{QStringLiteral("NoSuchItemClick")});

    // The assembled program leaves no shown item without its action (see
    // the editor command tests); the bare bars, before any owner installed
    // a command, say once that one is not there.
    QMainWindow bare;
    // Bars built directly on a plain QMainWindow rather than through createMainWindow, so no
    // command has been installed.
    MainMenus m(bare, nullptr);
    const QString handler = QStringLiteral("GridClick");
    const QString caption = QStringLiteral("Решетка");
    ASSERT_FALSE(m.hasAction(handler));
    // Triggered twice, but only one question is expected: the notice about the missing command is
    // given once.
    m.action(handler)->trigger();
    m.action(handler)->trigger();
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    // The notice text is built by unavailableText from the item's caption.
    EXPECT_EQ(dialogs.fake.asked[0].text, MainMenus::unavailableText(caption));

    int runs = 0;
    // Once a command is installed, triggering runs it once and asks nothing more, so asked stays
    // at 1.
    EXPECT_TRUE(m.setAction(handler, [&runs] { ++runs; }));
    m.action(handler)->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialogs.fake.asked.size(), 1);
}

// "Окна" of the edit bar and "Перейти на схему" of the run bar list the open
// windows by title, the active one checked; choosing one brings it to the
// front, a minimised one restored first.
TEST(MainMenus, WindowListsNameTheWindowsAndBringOneToTheFront)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->resize(900, 600);
    main->show();
    // Each call wraps a new titled widget in a sub-window of the main window's MDI area, which
    // takes ownership of it.
    auto open = [&](const QString& title) {
        auto* w = new QWidget;
        w->setWindowTitle(title);
        QMdiSubWindow* sub = main->mdiArea()->addSubWindow(w);
        sub->show();
        return sub;
    };
    QMdiSubWindow* a = open(QStringLiteral("Подстанция А"));
    QMdiSubWindow* b = open(QStringLiteral("Подстанция Б"));

    struct Where {
        MainMenus::Bar bar;
        const char* menu;
    };
    for (const Where& where : {Where{MainMenus::MainMenuNew, "Окна"}, Where{MainMenus::MenuProcess, "Перейти на схему"}}) {
        SCOPED_TRACE(where.menu);
        // The first pass checks "Окна" on the edit bar; the second switches to the run bar and
        // checks "Перейти на схему".
        if (where.bar == MainMenus::MenuProcess)
            main->N19Click();
        // Window a is minimised and b is active, so one pass checks both the check mark and the
        // restoring of a minimised window.
        a->showMinimized();
        main->mdiArea()->setActiveSubWindow(b);
        ASSERT_EQ(main->mdiArea()->activeSubWindow(), b);
        QMenu* menu = main->menus().menu(where.bar, QString::fromUtf8(where.menu));
        ASSERT_NE(menu, nullptr);
        // aboutToShow is invoked twice directly; a list that appended without clearing would
        // double its entries and fail the count below.
        for (int shown = 0; shown < 2; ++shown) // filled afresh each time, never twice
            QMetaObject::invokeMethod(menu, "aboutToShow");
        QList<QAction*> entries;
        for (QAction* act : menu->actions())
            if (act->property("korvexWindowListEntry").toBool() && !act->isSeparator())
                entries << act;
        // One entry per MDI sub-window, here 2.
        ASSERT_EQ(entries.size(), main->mdiArea()->subWindowList().size());
        QAction* toA = nullptr;
        for (QAction* act : entries) {
            if (act->text().endsWith(QStringLiteral("Подстанция А")))
                toA = act;
            // Only the active window's entry, "Подстанция Б", may be checked; endsWith is used
            // because the text carries a prefix before the title.
            EXPECT_EQ(act->isChecked(), act->text().endsWith(QStringLiteral("Подстанция Б"))) << act->text().toStdString();
        }
        ASSERT_NE(toA, nullptr);
        // A leading '&' turns the prefix into a keyboard accelerator.
        EXPECT_TRUE(toA->text().startsWith(QLatin1Char('&'))) << "numbered for the keyboard";
        toA->trigger();
        // Choosing the entry must make a the active window and restore it from its minimised
        // state.
        EXPECT_EQ(main->mdiArea()->activeSubWindow(), a);
        EXPECT_FALSE(a->isMinimized());
    }
    // Leaves process mode entered in the second pass.
    main->N20Click();
}
