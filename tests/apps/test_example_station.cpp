// The example station as `make run` opens it, with its breakers in the
// positions an operator meets: what the single-line diagram draws fed and
// dead, the alarm and journal line of a lost 10 kV bus, and what its idle
// scans repaint.
#include "KorvexWiring.h"
#include "MainMenus.h"

#include "Alarms.h"
#include "AlarmWindows.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "FormZagr.h"
#include "Runtime.h"
#include "TForm1.h"
#include "TMain.h"
#include "TestPaths.h"
#include "TimageVS.h"
#include "AbMiniTrend.h"
#include "Thermometer.h"
#include "MonotonicClock.h"
#include "TStaticTextVs.h"
#include "ScanCycle.h"
#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

const QString Station = QStringLiteral("examples/station/");
const QString BusLost = QStringLiteral("Нет напряжения шин 10 кВ");
const QRgb Live = qRgb(20, 235, 20), Dead = qRgb(150, 150, 150);

// Parts of the single-line diagram (scheme units; the window shows it at
// zoom 100): each is a piece of line or a contact and nothing else.
struct Part {
    const char* what;
    QRect area;
};
const Part Parts[] = {
    {"Q1's lower contact", QRect(294, 386, 13, 14)},
    {"the line from Q1 to the bus", QRect(297, 404, 6, 18)},
    {"the 10 kV bus", QRect(60, 425, 60, 5)},
    {"the tap line", QRect(150, 437, 130, 6)},
    {"the drop to Q2", QRect(137, 444, 6, 10)},
    {"the drop to Q4", QRect(457, 444, 6, 10)},
    {"Q2's upper contact", QRect(134, 457, 13, 14)},
    {"Q3's upper contact", QRect(294, 457, 13, 14)},
    {"feeder 1 below Q2", QRect(134, 521, 13, 40)},
    {"feeder 2 below Q3", QRect(294, 521, 13, 40)},
    {"feeder 3 below Q4", QRect(454, 521, 13, 40)},
    {"the line from T1 to Q1", QRect(297, 308, 6, 12)},
};
constexpr int PartCount = int(sizeof(Parts) / sizeof(Parts[0]));

// Live (green) and dead (grey) pixels of one part.
struct Colours {
    int live = 0, dead = 0;
};
Colours coloursOf(const QImage& canvas, QRect area)
{
    Colours c;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = canvas.pixel(x, y) & 0xFFFFFF;
            c.live += p == (Live & 0xFFFFFF);
            c.dead += p == (Dead & 0xFFFFFF);
        }
    return c;
}

// The example copied into a program folder with a "load.ini" that opens it
// and starts run mode, as the build places it; Q1.txt as given.
struct ExampleStation {
    QTemporaryDir programDir;
    QTemporaryDir currentDir;
    QString previousCurrent = QDir::currentPath();
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main;

    // q1 empty: Q1.txt cannot be read (a folder stands in its place);
    // uShin given: the first line of U_shin.txt.
    // startNow false: the program starts it by itself once the main window
    // shows, as "make run" does.
    // unreadable: value files with a folder in their place.
    explicit ExampleStation(const QByteArray& q1, const QByteArray& uShin = {}, bool startNow = true,
                            const QStringList& unreadable = {})
    {
        EXPECT_TRUE(programDir.isValid() && currentDir.isValid());
        const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
        QDir(programDir.path()).mkpath(Station);
        for (const QString& f : QDir(example).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(example + QLatin1Char('/') + f, programDir.filePath(Station + f)));
        if (q1.isEmpty()) {
            EXPECT_TRUE(QFile::remove(programDir.filePath(Station + QStringLiteral("Q1.txt"))));
            EXPECT_TRUE(QDir(programDir.path()).mkpath(Station + QStringLiteral("Q1.txt")));
        } else {
            write(Station + QStringLiteral("Q1.txt"), q1 + "\r\n");
        }
        if (!uShin.isEmpty())
            write(Station + QStringLiteral("U_shin.txt"), uShin + "\r\n");
        for (const QString& f : unreadable) {
            EXPECT_TRUE(QFile::remove(programDir.filePath(Station + f))) << qPrintable(f);
            EXPECT_TRUE(QDir(programDir.path()).mkpath(Station + f)) << qPrintable(f);
        }
        write(QStringLiteral("load.ini"), "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
        QDir::setCurrent(currentDir.path());
        main.reset(korvex::createMainWindow());
        main->resize(1200, 900);
        if (!startNow) {
            main->setLoadIniFolder(programDir.path());
            main->show();
            QApplication::setActiveWindow(main.get());
            return;
        }
        main->show();
        main->AutoLoadFrom(programDir.path());
    }
    ~ExampleStation()
    {
        if (main && main->runtime().ProcessMode)
            main->N20Click();
        main.reset();
        QDir::setCurrent(previousCurrent);
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(programDir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(name);
        f.write(bytes);
    }
    TForm1* scheme(const QString& title) const
    {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            if (w->windowTitle() == title)
                return w;
        return nullptr;
    }
    QString value(const char* name) const
    {
        const VariableTable& vars = main->runtime().vars();
        const int i = vars.indexOf(QString::fromLatin1(name));
        return i > 0 ? vars.at(i).ValueStr : QString();
    }
    // The lines of today's event journal, wherever the archive keeps it.
    QString journal() const
    {
        QString out;
        QDirIterator it(programDir.path(), {QStringLiteral("reg.txt")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                out += kvx::fromCp1251(f.readAll());
        }
        return out;
    }
};

} // namespace

// What each breaker feeds is drawn green, what it leaves dead grey: the
// contacts, the lines and the bus below an open breaker, nothing above it,
// also when the bus voltage cannot be read (the open breaker decides).
// Losing the bus raises its alarm and writes its journal line.
TEST(ExampleStation, WhatAnOpenBreakerLeavesDeadIsGreyAndTheLostBusIsAnAlarm)
{
    enum Open { None, Q1, Q2 };
    const struct Case {
        const char* what;
        Open open;
        QList<int> dead; // indexes into Parts
        QByteArray uShin = {};
    } cases[] = {
        {"every breaker closed", None, {}},
        {"Q1 open (Q1.txt 0)", Q1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"Q1 open and a word in U_shin.txt", Q1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "abc"},
        {"Q2 open by its key", Q2, {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExampleStation s(c.open == Q1 ? "0" : "1", c.uShin);
        ASSERT_TRUE(s.main->runtime().ProcessMode);
        TForm1* sld = s.scheme(QStringLiteral("Однолинейная схема"));
        ASSERT_NE(sld, nullptr);
        s.main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(sld->parentWidget()));
        ASSERT_TRUE(waitFor([&] { return s.value("Q1") == QLatin1String(c.open == Q1 ? "0" : "1")
                                         && !s.value("I_f1").startsWith(QLatin1Char('?')); },
                            20000))
            << qPrintable(s.value("Q1"));
        if (c.open == Q2) {
            // "Ключ Q2": "Отключить", then confirmed.
            auto* key = sld->findChild<TimageVS*>(QStringLiteral("imageVS33"));
            ASSERT_NE(key, nullptr);
            s.dialogs.fake.messageAnswers = {kvx::MbNo, kvx::MbYes};
            QTest::mouseClick(key, Qt::LeftButton, {}, QPoint(20, 30));
            ASSERT_TRUE(waitFor([&] { return s.value("I_f1") == QLatin1String("0"); }, 20000))
                << qPrintable(s.value("I_f1"));
        }
        // The picture follows at the next scan at the latest.
        QStringList wrong;
        const bool drawn = waitFor(
            [&] {
                const QImage canvas = sld->Image1->canvas();
                wrong.clear();
                for (int i = 0; i < PartCount; ++i) {
                    const Colours k = coloursOf(canvas, Parts[i].area);
                    const bool dead = c.dead.contains(i);
                    if ((dead && (k.live > 0 || k.dead == 0)) || (!dead && (k.dead > 0 || k.live == 0)))
                        wrong << QStringLiteral("%1 should be %2: %3 green, %4 grey pixels")
                                     .arg(QLatin1String(Parts[i].what), dead ? QStringLiteral("grey") : QStringLiteral("green"))
                                     .arg(k.live)
                                     .arg(k.dead);
                }
                return wrong.isEmpty();
            },
            10000);
        EXPECT_TRUE(drawn) << qPrintable(wrong.join(QLatin1Char('\n')));

        // The bus lost: its alarm, at the top of the alarm window, and its journal line.
        const AlarmTable& alarms = s.main->runtime().alarms();
        auto raised = [&] {
            for (int k = 1; k <= alarms.activeCount(); ++k)
                if (alarms.active(k).message == BusLost)
                    return true;
            return false;
        };
        if (c.open == Q1) {
            EXPECT_TRUE(waitFor(raised, 10000));
            const QStringList lines = s.main->alarmWindow()->lines();
            EXPECT_TRUE(!lines.isEmpty() && lines.first().endsWith(BusLost)) << qPrintable(lines.join(QLatin1Char('\n')));
            EXPECT_TRUE(waitFor([&] { return s.journal().contains(BusLost); }, 10000)) << qPrintable(s.journal());
        } else {
            EXPECT_FALSE(raised());
            EXPECT_FALSE(s.journal().contains(BusLost)) << qPrintable(s.journal());
        }
    }
}

// An input that cannot be read is unknown, and so is all it decides: drawn
// in the unknown colour, neither live nor dead, with no alarm that states a
// lost voltage.
TEST(ExampleStation, AnUnknownInputIsDrawnUnknownAndRaisesNoAlarm)
{
    const QRgb Unknown = qRgb(255, 0, 255);
    const QRect q1Block(289, 343, 22, 38); // inside Q1's block, between its contacts
    const struct Case {
        const char* what;
        QByteArray q1, uShin;
        bool q1Known;
    } cases[] = {
        {"a word in U_shin.txt", "1", "abc", true},
        {"Q1.txt unreadable", "", {}, false},
        {"both", "", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExampleStation s(c.q1, c.uShin);
        ASSERT_TRUE(s.main->runtime().ProcessMode);
        TForm1* sld = s.scheme(QStringLiteral("Однолинейная схема"));
        ASSERT_NE(sld, nullptr);
        s.main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(sld->parentWidget()));
        // The scans have run: the formulas of the values it feeds say "???".
        ASSERT_TRUE(waitFor([&] { return s.value("U10") == QLatin1String("???") && !s.value("U110").startsWith(QLatin1Char('?')); },
                            20000))
            << qPrintable(s.value("U10"));
        QStringList wrong;
        const bool drawn = waitFor(
            [&] {
                const QImage canvas = sld->Image1->canvas();
                wrong.clear();
                auto count = [&](QRect area, QRgb colour) {
                    int n = 0;
                    for (int y = area.top(); y <= area.bottom(); ++y)
                        for (int x = area.left(); x <= area.right(); ++x)
                            n += (canvas.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
                    return n;
                };
                // Below Q1: neither green nor grey, but unknown. Above: fed.
                for (int i = 0; i < PartCount; ++i) {
                    const Colours k = coloursOf(canvas, Parts[i].area);
                    const int unknown = count(Parts[i].area, Unknown);
                    const bool above = i == PartCount - 1;
                    if (above ? (k.live == 0 || unknown > 0) : (k.live > 0 || k.dead > 0 || unknown == 0))
                        wrong << QStringLiteral("%1: %2 green, %3 grey, %4 unknown pixels")
                                     .arg(QLatin1String(Parts[i].what))
                                     .arg(k.live)
                                     .arg(k.dead)
                                     .arg(unknown);
                }
                // Q1 itself: closed (a solid green block) when known, else unknown.
                const int q1Unknown = count(q1Block, Unknown), q1Live = count(q1Block, Live);
                if (c.q1Known ? (q1Live < q1Block.width() * q1Block.height() / 2 || q1Unknown > 0)
                              : (q1Unknown == 0 || q1Live > 0))
                    wrong << QStringLiteral("Q1: %1 green, %2 unknown pixels").arg(q1Live).arg(q1Unknown);
                return wrong.isEmpty();
            },
            10000);
        EXPECT_TRUE(drawn) << qPrintable(wrong.join(QLatin1Char('\n')));
        if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
            sld->Image1->canvas().save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/unknown_%1.png").arg(&c - cases));

        // Several scans more: still no alarm of a lost bus, in the list or the journal.
        const int passes = int(s.main->runtime().alarms().counters().passes);
        ASSERT_TRUE(waitFor([&] { return int(s.main->runtime().alarms().counters().passes) >= passes + 3; }, 20000));
        const AlarmTable& alarms = s.main->runtime().alarms();
        for (int k = 1; k <= alarms.activeCount(); ++k)
            EXPECT_NE(alarms.active(k).message, BusLost);
        EXPECT_FALSE(s.main->alarmWindow()->lines().join(QLatin1Char('\n')).contains(BusLost));
        EXPECT_FALSE(s.journal().contains(BusLost)) << qPrintable(s.journal());
    }
}

// Keys typed while the automatic start still loads do nothing: no "Save as"
// for a project not yet there, no run mode starting under a dialog. Once
// the start is done the keys work.
TEST(ExampleStation, KeysTypedWhileTheStartLoadsWaitForIt)
{
    ExampleStation s("1", {}, false);
    EXPECT_FALSE(s.main->runtime().ProcessMode);
    for (const char* key : {"Ctrl+S", "Ctrl+E", "Ctrl+O"})
        QTest::keySequence(s.main.get(), QKeySequence(QString::fromLatin1(key)));
    ASSERT_TRUE(waitFor([&] { return s.main->runtime().ProcessMode && !s.main->menus().held(); }, 20000));
    QTest::qWait(200);
    EXPECT_TRUE(s.main->runtime().ProcessMode);
    EXPECT_EQ(s.scheme(QStringLiteral("Однолинейная схема")) != nullptr, true);
    QStringList asked;
    for (const auto& q : s.dialogs.fake.asked)
        asked << q.kind + QStringLiteral(": ") + q.caption + QStringLiteral(" ") + q.text;
    EXPECT_TRUE(asked.isEmpty()) << qPrintable(asked.join(QLatin1Char('\n')));

    QTest::keySequence(s.main.get(), QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_FALSE(s.main->runtime().ProcessMode);
}

// The loading notice is painted before the project loads (the load keeps the
// thread from painting until it is done), and its title and text are spelt
// alike.
TEST(ExampleStation, TheLoadingNoticeIsPaintedWhileTheProjectLoads)
{
    ExampleStation s("1", {}, false);
    TForm_Zagr* notice = s.main->formZagr();
    ASSERT_NE(notice, nullptr);
    auto* label = notice->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Идёт загрузка проекта"));
    EXPECT_EQ(notice->windowTitle(), label->text());

    struct PaintWatch : QObject {
        QWidget* notice = nullptr;
        int paintedWhileShown = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && notice->isVisible())
                ++paintedWhileShown;
            return false;
        }
    } watch;
    watch.notice = notice;
    label->installEventFilter(&watch);
    ASSERT_TRUE(waitFor([&] { return s.main->runtime().ProcessMode && !s.main->menus().held(); }, 20000));
    EXPECT_FALSE(notice->isVisible());
    EXPECT_GE(watch.paintedWhileShown, 1) << "the notice was shown but never painted";
    ASSERT_NE(s.scheme(QStringLiteral("Однолинейная схема")), nullptr);
}

// A dead feeder's line is whole, as a live one is: a gap in it would read as
// an open disconnector. The bus meter names what it shows once.
TEST(ExampleStation, DeadFeederLinesAreWholeAndTheBusMeterIsNamedOnce)
{
    ExampleStation s("0");
    TForm1* sld = s.scheme(QStringLiteral("Однолинейная схема"));
    ASSERT_NE(sld, nullptr);
    ASSERT_TRUE(waitFor([&] { return s.value("I_f2") == QLatin1String("0"); }, 20000)) << qPrintable(s.value("I_f2"));
    // Each feeder's line from below its breaker's contact down to its arrow.
    QStringList gaps;
    const bool whole = waitFor(
        [&] {
            const QImage canvas = sld->Image1->canvas();
            gaps.clear();
            for (const int x : {140, 300, 460})
                for (int y = 536; y <= 550; ++y) {
                    const QRgb a = canvas.pixel(x - 1, y) & 0xFFFFFF, b = canvas.pixel(x, y) & 0xFFFFFF;
                    if (a != (Dead & 0xFFFFFF) && b != (Dead & 0xFFFFFF))
                        gaps << QStringLiteral("feeder at %1: no line at y %2").arg(x).arg(y);
                }
            return gaps.isEmpty();
        },
        10000);
    EXPECT_TRUE(whole) << qPrintable(gaps.join(QLatin1Char('\n')));

    TForm1* tr = s.scheme(QStringLiteral("Трансформатор Т1"));
    ASSERT_NE(tr, nullptr);
    QObject* meter = nullptr;
    for (QObject* c : tr->children())
        if (c->property("NamePerem").toString() == QLatin1String("U10") && c->inherits("TAbRMeter"))
            meter = c;
    ASSERT_NE(meter, nullptr);
    auto* signal = meter->property("SignalSettings").value<QObject*>();
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->property("Name1").toString(), QStringLiteral("Напряжение шин 10 кВ, кВ"));
}

// Opened in edit mode on a fresh start (no run yet), the key "Ключ Q2" shows
// its picture, as it will in run mode: the engineer sees the element he is
// to select. Its file keeps no picture of its own, only the on and off ones.
TEST(ExampleStation, TheKeyShowsItsPictureInEditModeBeforeAnyRun)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
    for (const QString& f : QDir(example).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, dir.filePath(f)));
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->resize(1200, 900);
    main->show();
    ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("station.vxp"))));
    ASSERT_FALSE(main->runtime().ProcessMode);
    TimageVS* key = nullptr;
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
        if (auto* k = w->findChild<TimageVS*>(QStringLiteral("imageVS33")))
            key = k;
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->Picture()->isEmpty());
    ASSERT_FALSE(key->PicOFF()->isEmpty());
    auto* window = qobject_cast<QWidget*>(key->parent());
    ASSERT_NE(window, nullptr);
    qobject_cast<QMdiSubWindow*>(window->parentWidget())->showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(key->isVisible());

    // The pixels of the key's place that differ from the scheme without it.
    const QRect place = key->geometry();
    const QImage shown = window->grab(place).toImage();
    key->hide();
    const QImage bare = window->grab(place).toImage();
    key->show();
    int drawn = 0;
    for (int y = 0; y < shown.height() && y < bare.height(); ++y)
        for (int x = 0; x < shown.width() && x < bare.width(); ++x)
            drawn += shown.pixel(x, y) != bare.pixel(x, y);
    EXPECT_GT(drawn, place.width() * place.height() / 10) << "of " << place.width() << "x" << place.height();

    // The picture drawn is not the key's own: a save keeps the file's.
    EXPECT_TRUE(key->Picture()->isEmpty());

    // It is the picture run mode shows for the breaker as the example
    // starts (closed), pixel for pixel.
    main->N19Click();
    // (until the first scan shows its state the key is drawn unknown)
    ASSERT_TRUE(waitFor([&] { return !key->Picture()->isEmpty() && !key->StateUnknown(); }, 20000));
    EXPECT_EQ(key->OnOff(), 1);
    QApplication::processEvents();
    EXPECT_EQ(window->grab(place).toImage(), shown) << "edit mode draws the state the run shows";
    main->N20Click();
}

namespace {
// The paints of the scheme windows while the program runs: what each value
// box showed when it was painted, the window painted under its picture, and
// where the picture was painted, in its window's coordinates.
struct SchemePaints : QObject {
    struct Shown {
        QString caption;
        TColor colour;
    };
    std::map<const QObject*, Shown> last;
    QStringList repaintedAsTheyWere;
    int textPaints = 0, windowPaints = 0;
    std::map<const QWidget*, QRegion> pictureUnder;

    explicit SchemePaints(const QList<TForm1*>& windows)
    {
        for (TForm1* w : windows)
            for (TStaticTextVs* t : w->findChildren<TStaticTextVs*>())
                last[t] = {t->Caption(), t->Color()};
        qApp->installEventFilter(this);
    }
    ~SchemePaints() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        const QRegion region = static_cast<QPaintEvent*>(e)->region();
        if (auto* t = qobject_cast<TStaticTextVs*>(o)) {
            ++textPaints;
            Shown& was = last[t];
            if (was.caption == t->Caption() && was.colour == t->Color())
                repaintedAsTheyWere << t->objectName() + QStringLiteral(" \"") + t->Caption() + QLatin1Char('"');
            was = {t->Caption(), t->Color()};
        } else if (qobject_cast<TForm1*>(o)) {
            ++windowPaints;
        } else if (auto* picture = qobject_cast<TSchemeImage*>(o)) {
            pictureUnder[picture->parentWidget()] += region.translated(picture->pos());
        }
        return false;
    }
};
} // namespace

// Idling in run mode, the example's values follow the clock: each scan
// repaints the value boxes whose text or colour changed and nothing else of
// them, and the scheme picture, which covers its window, and the boxes,
// which cover what lies under them, spare what is beneath them.
TEST(ExampleStation, AScanRepaintsTheValuesThatChangedAndNothingBeneathThem)
{
    ExampleStation s("1");
    ASSERT_TRUE(s.main->runtime().ProcessMode);
    ASSERT_TRUE(waitFor([&] { return !s.value("I_f1").startsWith(QLatin1Char('?')); }, 20000));
    const QList<TForm1*> windows = TForm1::windowsInStackOrder(s.main->mdiArea());
    ASSERT_EQ(windows.size(), 2);
    QTest::qWait(1500); // the first pictures painted

    SchemePaints paints(windows);
    const ScanCycle& scan = s.main->runtime().scan();
    const int from = scan.counters().scans;
    ASSERT_TRUE(waitFor([&] { return scan.counters().scans >= from + 5; }, 30000));
    QTest::qWait(200); // the last scan's paints

    EXPECT_GT(paints.textPaints, 0) << "the values follow the clock: some text changes";
    EXPECT_TRUE(paints.repaintedAsTheyWere.isEmpty()) << qPrintable(paints.repaintedAsTheyWere.join(QLatin1Char('\n')));
    EXPECT_EQ(paints.windowPaints, 0);
    for (TForm1* w : windows)
        for (TStaticTextVs* t : w->findChildren<TStaticTextVs*>())
            EXPECT_FALSE(paints.pictureUnder[w].intersects(t->geometry()))
                << qPrintable(w->windowTitle() + QLatin1Char(' ') + t->objectName());
}

namespace {

// Pixels of `colour` in `area` of `image`.
int countOf(const QImage& image, QRect area, QRgb colour)
{
    int n = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// Pixels of a strong colour (not a grey, nor the window's face) outside the column and the value box: the
// markers of the lowest and highest reading (the scales and the captions
// are black on grey).
int markerPixels(const QImage& image, const QList<QRect>& apart)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int hi = qMax(qRed(p), qMax(qGreen(p), qBlue(p))), lo = qMin(qRed(p), qMin(qGreen(p), qBlue(p)));
            if (hi - lo < 80)
                continue;
            bool inside = false;
            for (const QRect& r : apart)
                inside = inside || r.contains(x, y);
            n += !inside;
        }
    return n;
}

TForm1* showScheme(ExampleStation& s, const QString& title)
{
    TForm1* w = s.scheme(title);
    if (w)
        s.main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
    QApplication::processEvents();
    return w;
}

} // namespace

// The oil thermometer "Масло Т1" shows no reading while its value has none:
// no column, no figure in its value box and no marker of a highest or lowest
// reading (where the file's stored 50 would stand), before the first scan and
// for as long as its value file cannot be read; once a value comes, they show.
TEST(ExampleStation, TheThermometerShowsNoReadingBeforeItsValueHasOne)
{
    const QRgb Blue = qRgb(0, 0, 255); // the column's and the figure's colour
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "T_trans.txt readable" : "T_trans.txt unreadable");
        const ScanCycle* scan = nullptr;
        std::unique_ptr<ExampleStation> s;
        s = std::make_unique<ExampleStation>(
            "1", QByteArray(), true, readable ? QStringList() : QStringList{QStringLiteral("T_trans.txt")});
        ASSERT_TRUE(s->main->runtime().ProcessMode);
        scan = &s->main->runtime().scan();
        TForm1* tr = s->scheme(QStringLiteral("Трансформатор Т1"));
        ASSERT_NE(tr, nullptr);
        auto* th = tr->findChild<TAbThermometer*>(QStringLiteral("AbThermometer36"));
        ASSERT_NE(th, nullptr);
        auto reading = [&] {
            const QImage img = th->grab().toImage();
            return std::tuple(countOf(img, th->BarSettings()->BarRect.toQRect(), Blue),
                              countOf(img, th->ValueRect.toQRect(), Blue),
                              markerPixels(img, {th->BarSettings()->BarRect.toQRect(), th->ValueRect.toQRect()}));
        };
        // Run mode has started; the first scan may be still to come.
        if (scan->counters().scans == 0) {
            const auto [column, figure, markers] = reading();
            EXPECT_EQ(column, 0) << "a column before the first scan";
            EXPECT_EQ(figure, 0) << "a figure before the first scan";
            EXPECT_EQ(markers, 0) << "a marker before the first scan";
        } else {
            std::printf("the first scan came before the picture could be taken\n");
        }
        showScheme(*s, QStringLiteral("Трансформатор Т1"));
        const int from = scan->counters().scans;
        ASSERT_TRUE(waitFor([&] { return int(scan->counters().scans) >= from + 3; }, 30000));
        QApplication::processEvents();
        const auto [column, figure, markers] = reading();
        if (!readable) {
            ASSERT_TRUE(s->value("T_masla").startsWith(QLatin1Char('?'))) << qPrintable(s->value("T_masla"));
            EXPECT_EQ(column, 0) << "a column of a value never read";
            EXPECT_EQ(figure, 0) << "a figure of a value never read";
            EXPECT_EQ(markers, 0) << "a marker of a value never read";
        } else {
            ASSERT_FALSE(s->value("T_masla").startsWith(QLatin1Char('?')));
            EXPECT_GT(column, 0);
            EXPECT_GT(figure, 0);
            EXPECT_GT(markers, 0);
        }
        if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
            th->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/thermometer_%1.png").arg(readable));
    }
}

// Q1 drawn unknown at the start, then known (closed): the green block left
// no edge of the unknown colour around it, at once and later.
TEST(ExampleStation, AKnownBreakerKeepsNoEdgeOfItsUnknownPicture)
{
    const QRgb Unknown = qRgb(255, 0, 255);
    ExampleStation s("1");
    ASSERT_TRUE(s.main->runtime().ProcessMode);
    TForm1* sld = showScheme(s, QStringLiteral("Однолинейная схема"));
    ASSERT_NE(sld, nullptr);
    // Q1's breaker and its contacts, drawn from the value of Q1.
    const int q1 = sld->findElementByName(QStringLiteral("Q1_sx"));
    ASSERT_GT(q1, 0);
    const scheme::ret& e = sld->model().element(q1);
    const QRect around = QRect(QPoint(int(qMin(e.x1, e.x2)), int(qMin(e.y1, e.y2))),
                               QPoint(int(qMax(e.x1, e.x2)), int(qMax(e.y1, e.y2))))
                             .adjusted(-3, -3, 3, 3);
    ASSERT_TRUE(waitFor([&] { return s.value("Q1") == QLatin1String("1") && !sld->model().element(q1).badQuality; },
                        20000));
    const ScanCycle& scan = s.main->runtime().scan();
    for (int look = 0; look < 2; ++look) {
        const int from = scan.counters().scans;
        ASSERT_TRUE(waitFor([&] { return int(scan.counters().scans) >= from + 1 + 2 * look; }, 30000));
        QApplication::processEvents();
        const QImage canvas = sld->Image1->canvas();
        EXPECT_EQ(countOf(canvas, around, Unknown), 0) << "scans " << scan.counters().scans;
        EXPECT_GT(countOf(canvas, around, Live), around.width() * around.height() / 4);
        if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
            canvas.copy(around.adjusted(-20, -20, 20, 20)).scaled(around.width() * 4 + 160, around.height() * 4 + 160)
                .save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/q1_%1.png").arg(look));
    }
}

// The mini trend of the transformer through run mode, edit mode ("Редактировать",
// Ctrl+E) and run mode again (Ctrl+B): its lines are what run mode measured;
// the seconds of edit mode measure nothing and get no line of either
// channel, so run mode started from edit mode shows none for them.
TEST(ExampleStation, TheMiniTrendDrawsNoLineForTheSecondsBeforeRunMode)
{
    ExampleStation s("1");
    ASSERT_TRUE(s.main->runtime().ProcessMode);
    TForm1* tr = showScheme(s, QStringLiteral("Трансформатор Т1"));
    ASSERT_NE(tr, nullptr);
    auto* trend = tr->findChild<TAbMiniTrend*>(QStringLiteral("AbMiniTrend45"));
    ASSERT_NE(trend, nullptr);
    const QRgb ch1 = colorToQColor(trend->SignalColorCh1()).rgb();
    const QRgb ch2 = colorToQColor(trend->SignalColorCh2()).rgb();
    // Pixels of either channel in the chart's newest `columns` columns.
    auto newest = [&](int columns) {
        const QImage& c = trend->Chart();
        const QRect r(c.width() - columns, 0, columns, c.height());
        return countOf(c, r, ch1) + countOf(c, r, ch2);
    };
    auto waitMs = [](int ms) {
        const qint64 from = SteadyClock().nowMs();
        waitFor([&] { return SteadyClock().nowMs() - from >= ms; }, ms + 5000); // nothing to wait for but the time
    };
    ASSERT_TRUE(waitFor([&] { return !s.value("I_vvod").startsWith(QLatin1Char('?')) && newest(1) > 0; }, 20000))
        << "run mode draws its lines";

    s.main->N20Click(); // "Редактировать"
    ASSERT_FALSE(s.main->runtime().ProcessMode);
    // Several steps of the chart in edit mode (a step about every 0.6 s).
    waitMs(4000);
    EXPECT_EQ(newest(3), 0) << "lines drawn for the seconds of edit mode";
    if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
        trend->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/minitrend_edit.png"));

    s.main->N19Click(); // "Пуск" (Ctrl+B)
    ASSERT_TRUE(s.main->runtime().ProcessMode);
    ASSERT_TRUE(waitFor([&] { return !s.value("I_vvod").startsWith(QLatin1Char('?')); }, 20000));
    EXPECT_TRUE(waitFor([&] { return newest(1) > 0; }, 20000)) << "run mode's values draw their lines again";
    waitMs(1500);
    if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
        trend->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/minitrend_run.png"));
}
