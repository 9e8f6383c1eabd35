// The DDE item other programs read: its lines with and without scheme
// windows, when the OPC read timer rebuilds it, and pokes.
#include "Dde.h"
#include "DdePublication.h"
#include "RunMode.h"
#include "TMain.h"
#include "TestPaths.h"

#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Scheme windows as the item sees them.
class FakeWindows : public ISchemeWindows {
public:
    QList<QList<DrawnElementState>> windows;
    bool findDrawnElement(const QString&, int&, bool&) override { return false; }
    bool writeDrawnElement(const QString&, const QString&, WriteDone) override { return false; }
    void setDrawnElementFromSource(const QString&, int, const QString&) override {}
    void collectBoundComponents(const QString&, QList<QPointer<QObject>>&) override {}
    QList<QPointer<QObject>> alarmListControls() override { return {}; }
    QList<QList<DrawnElementState>> drawnElementsByWindow() override { return windows; }
};

void addVariables(VariableTable& vars)
{
    for (const auto& [name, value] : {std::pair{"Ток", "12.5"}, {"Пусто", ""}, {"", "x"}, {"Q", "1"}}) {
        Tx2 v;
        v.Perem = QString::fromUtf8(name);
        v.ValueStr = QString::fromUtf8(value);
        vars.add(v);
    }
}

QByteArray golden(const QString& name)
{
    QFile f(korvexSourceDir() + QStringLiteral("/tests/core/data/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing ") + name.toUtf8();
}

const QString kService = QStringLiteral("test_shell");

} // namespace

TEST(DdeItem, VariablesOncePerWindowThenThatWindowsElements)
{
    VariableTable vars;
    addVariables(vars);
    const QList<DrawnElementState> w1 = {{QStringLiteral("Выкл1"), 1}, {QString(), 0}};
    const QList<DrawnElementState> w2 = {{QStringLiteral("B2"), 0}};
    const QByteArray vs = "\xd2\xee\xea=12.5\r\n\xcf\xf3\xf1\xf2\xee=\r\nQ=1\r\n";
    struct Case {
        const char* what;
        QList<QList<DrawnElementState>> windows;
        QByteArray text;
    };
    const QList<Case> cases = {
        {"no window: every variable once", {}, vs},
        {"one window without elements", {{}}, vs},
        {"one window", {w1}, vs + "\xc2\xfb\xea\xeb" "1=1\r\n"},
        {"two windows", {w1, w2}, golden(QStringLiteral("dde_item_two_windows.txt"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvx::ddeItemText(BuildDdeItemLines(vars, c.windows)), c.text) << c.what;
}

TEST(DdeItem, RebuiltAtSecond35OfEveryMinuteOnlyAndPokesChangeNothing)
{
    kvx::ScopedDdeServer dde;
    TMain main;
    FakeWindows windows;
    main.runtime().setSchemeWindows(&windows);
    addVariables(main.runtime().vars());

    // The tick runs in run mode only: at the scan's period of a second it
    // is made by the scan timer's own tick.
    main.N19Click();
    EXPECT_EQ(main.readOpcTimer()->interval(), 1000);
    EXPECT_FALSE(main.readOpcTimer()->isActive());
    EXPECT_TRUE(main.scanTimer()->isActive());
    main.N20Click();
    EXPECT_FALSE(main.readOpcTimer()->isActive());
    EXPECT_FALSE(main.scanTimer()->isActive());
    // At another period it has its own timer.
    main.runtime().ScanPeriod = 1500;
    main.N19Click();
    EXPECT_TRUE(main.readOpcTimer()->isActive());
    main.N20Click();
    EXPECT_FALSE(main.readOpcTimer()->isActive());

    QDateTime now(QDate(2026, 3, 2), QTime(10, 0, 20));
    main.clock = [&] { return now; };
    const auto tickUntil = [&](const QTime& end, int stepMs) {
        while (now.time() < end) {
            main.ReadOPC_WDTimer();
            now = now.addMSecs(stepMs);
        }
    };
    tickUntil(QTime(10, 0, 35), 1000);
    EXPECT_EQ(dde.fake.publications(), 0);
    tickUntil(QTime(10, 1, 35), 1000); // 10:00:35 .. 10:01:34
    EXPECT_EQ(dde.fake.publications(), 1);
    QByteArray text;
    ASSERT_TRUE(dde.fake.read(kService, QStringLiteral("Ddekorvex"), QStringLiteral("korvex"), text));
    EXPECT_EQ(text, kvx::ddeItemText(BuildDdeItemLines(main.runtime().vars(), {})));

    // A late tick that jumps second 35 still gives that minute's item, once;
    // two ticks within second 35 give one.
    now = QDateTime(QDate(2026, 3, 2), QTime(10, 2, 34, 990));
    main.ReadOPC_WDTimer();
    now = QDateTime(QDate(2026, 3, 2), QTime(10, 2, 36, 10));
    main.ReadOPC_WDTimer();
    EXPECT_EQ(dde.fake.publications(), 2);
    now = QDateTime(QDate(2026, 3, 2), QTime(10, 3, 35, 100));
    main.ReadOPC_WDTimer();
    now = now.addMSecs(800);
    main.ReadOPC_WDTimer();
    EXPECT_EQ(dde.fake.publications(), 3);

    // With windows open, each window's pass lists its own elements.
    windows.windows = {{{QStringLiteral("Выкл1"), 1}, {QString(), 0}}, {{QStringLiteral("B2"), 0}}};
    main.PublishDdeValues();
    ASSERT_TRUE(dde.fake.read(kService, QStringLiteral("Ddekorvex"), QStringLiteral("korvex"), text));
    EXPECT_EQ(text, golden(QStringLiteral("dde_item_two_windows.txt")));

    // A poke is accepted and changes neither the item nor a variable.
    EXPECT_TRUE(dde.fake.poke(kService, QStringLiteral("Ddekorvex"), QStringLiteral("korvex"), "Q=0\r\n"));
    QByteArray after;
    dde.fake.read(kService, QStringLiteral("Ddekorvex"), QStringLiteral("korvex"), after);
    EXPECT_EQ(after, text);
    EXPECT_EQ(main.runtime().vars().at(main.runtime().vars().indexOf(QStringLiteral("Q"))).ValueStr,
              QStringLiteral("1"));
    main.runtime().setSchemeWindows(nullptr);
}

// The same timer reads the OPC items every tick with ReadSynchronously, else
// at second 30 of the minutes divisible by 10 (or the first tick after it).
TEST(OpcReadTimer, ReadsAtSecondThirtyOfEveryTenthMinute)
{
    TMain main;
    int reads = 0;
    main.OpcReadSync = [&] { ++reads; };
    QDateTime now(QDate(2026, 12, 14), QTime(10, 10, 30));
    main.clock = [&] { return now; };
    main.ReadOPC_WDTimer();
    now = QDateTime(QDate(2026, 12, 14), QTime(10, 11, 30));
    main.ReadOPC_WDTimer();
    now = QDateTime(QDate(2026, 12, 14), QTime(10, 20, 29));
    main.ReadOPC_WDTimer();
    EXPECT_EQ(reads, 1);
    // A late tick that jumps second 30 still reads, once.
    now = QDateTime(QDate(2026, 12, 14), QTime(10, 20, 31));
    main.ReadOPC_WDTimer();
    now = QDateTime(QDate(2026, 12, 14), QTime(10, 20, 32));
    main.ReadOPC_WDTimer();
    EXPECT_EQ(reads, 2);
    main.runtime().ReadSynchronously = true;
    main.ReadOPC_WDTimer();
    EXPECT_EQ(reads, 3);
}
