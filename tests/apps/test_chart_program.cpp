// Charts on schemes as the program wires them: the chart procedures of
// scripts, the trend chart elements in run mode, and their component text.
#include "KorvexWiring.h"

#include "ChartElements.h"
#include "ChartRuntime.h"
#include "ComponentFactory.h"
#include "ComponentStream.h"
#include "ProjectCommands.h"
#include "SchemeEditingCommands.h"
#include "Dialogs.h"
#include "SchemeControls.h"
#include "ScriptEngine.h"
#include "TForm1.h"
#include "GraphWindow.h"
#include "KorvexWiring.h"
#include "VariableTable.h"
#include "ScanCycle.h"

#include <QComboBox>
#include <QListWidget>
#include <QTest>
#include <cmath>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTemporaryDir>
#include "Formats.h"
#include <gtest/gtest.h>

namespace {

// SetUp builds a fresh main window for each test and collects script reports into reports. It
// points both the program folder and the project path at the temporary directory, so saved
// pictures and day folders land there.
class ChartProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        main.reset(korvex::createMainWindow());
        first = qobject_cast<TForm1*>(main->firstSchemeWindow());
        ASSERT_NE(first, nullptr);
        main->scripts().setReportHook([this](const ScriptReport& r) { reports << r; });
        main->scriptProcedures().setProgramDir(dir.path());
        main->runtime().ProjectPath = dir.filePath(QStringLiteral("charts.vxp")); // the archive goes there
    }
    elements::ComponentFactory& factory(TForm1* w)
    {
        return dynamic_cast<elements::SchemeControls*>(w->placedControls())->factory();
    }
    template <typename T>
    T* place(TForm1* w, int tool, const QString& name)
    {
        // Each component is placed at (10, 10) and named, since procedures find components by
        // name. The cast yields null when the tool builds another type, and the tests assert on
        // that.
        QObject* c = factory(w).CreateSchemeComponent(tool, 10, 10);
        c->setObjectName(name);
        return qobject_cast<T*>(c);
    }
    TForm1* secondWindow()
    {
        // The new window is activated after the first one, so it is the most recently activated.
        auto* w = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("Вторая")));
        main->addSchemeWindow(w)->show();
        return w;
    }
    // Runs one script statement with an empty second argument and returns how it ended.
    ScriptEngine::Outcome run(const QString& statement) { return main->scripts().RunScriptStatement(statement, QString()); }

    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main;
    TForm1* first = nullptr;
    QList<ScriptReport> reports;
};

} // namespace

TEST_F(ChartProgram, ProceduresActOnTheFirstChartOfTheName)
{
    TForm1* w2 = secondWindow();
    ASSERT_NE(w2, nullptr);
    auto* a = place<TChart>(w2, 106, QStringLiteral("Ch1"));
    ASSERT_NE(a, nullptr);
    auto* b = place<TChart>(first, 106, QStringLiteral("Ch1"));
    ASSERT_NE(b, nullptr);
    for (TChart* c : {a, b}) {
        c->chart()->setAxisRange(kvx::ChartAxis::Bottom, 0, 50);
        c->chart()->setAxisRange(kvx::ChartAxis::Top, 0, 50);
        c->chart()->setAxisRange(kvx::ChartAxis::Left, 0, 100);
        c->AddSeries(kvx::SeriesStyle::Line);
    }
    // The search goes from the least recently activated window to the most
    // recent one: the first window's chart (the second came up later).
    EXPECT_EQ(run(QStringLiteral("Прокрутить_график_по_горизонт(\"1\",\"Ch1\",\"10\")")), ScriptEngine::Outcome::Ran);
    EXPECT_DOUBLE_EQ(b->chart()->axisMinimum(kvx::ChartAxis::Bottom), 5);
    EXPECT_DOUBLE_EQ(b->chart()->axisMaximum(kvx::ChartAxis::Bottom), 55);
    EXPECT_DOUBLE_EQ(b->chart()->axisMaximum(kvx::ChartAxis::Top), 55);
    EXPECT_DOUBLE_EQ(a->chart()->axisMinimum(kvx::ChartAxis::Bottom), 0);
    // 20 percent of 50 is 10, so 5..55 becomes -5..45.
    run(QStringLiteral("Прокрутить_график_по_горизонт(\"1\",\"Ch1\",\"-20\")"));
    EXPECT_DOUBLE_EQ(b->chart()->axisMinimum(kvx::ChartAxis::Bottom), -5);
    EXPECT_DOUBLE_EQ(b->chart()->axisMaximum(kvx::ChartAxis::Bottom), 45);
    // 10 percent of the 0..100 left range moves its minimum to 10.
    run(QStringLiteral("Прокрутить_график_по_вертикали(\"1\",\"Ch1\",\"10\")"));
    EXPECT_DOUBLE_EQ(b->chart()->axisMinimum(kvx::ChartAxis::Left), 10);
    // A percent that is no number moves nothing; an unknown chart changes nothing.
    run(QStringLiteral("Прокрутить_график_по_вертикали(\"1\",\"Ch1\",\"abc\")"));
    EXPECT_DOUBLE_EQ(b->chart()->axisMinimum(kvx::ChartAxis::Left), 10);
    EXPECT_EQ(run(QStringLiteral("Прокрутить_график_по_вертикали(\"1\",\"NoSuch\",\"10\")")), ScriptEngine::Outcome::Ran);

    // The left span of 100 becomes 50.
    run(QStringLiteral("Изменить_масштаб_графика(\"1\",\"Ch1\",\"100\")"));
    EXPECT_DOUBLE_EQ(b->chart()->axisMaximum(kvx::ChartAxis::Left) - b->chart()->axisMinimum(kvx::ChartAxis::Left), 50);
    // Restoring brings back the range from before the zoom, which had already been scrolled to
    // start at 10, not the original 0.
    run(QStringLiteral("Восстановить_масштаб_графика(\"1\",\"Ch1\")"));
    EXPECT_DOUBLE_EQ(b->chart()->axisMinimum(kvx::ChartAxis::Left), 10);

    // Points: the index must name a series; the label is the time.
    run(QStringLiteral("Добавить_в_график_точку(\"1\",\"Ch1\",\"0\",\"2+3\",\"hh\")"));
    run(QStringLiteral("Добавить_в_график_точку(\"1\",\"Ch1\",\"1\",\"7\",\"hh\")"));   // = series count
    run(QStringLiteral("Добавить_в_график_точку(\"1\",\"Ch1\",\"x\",\"7\",\"hh\")"));
    // An unknown variable still adds a point, as a gap. The two refused indexes add nothing, which
    // leaves 2 points.
    run(QStringLiteral("Добавить_в_график_точку(\"1\",\"Ch1\",\"0\",\"NoVar+1\",\"hh\")"));
    kvx::ChartSeries* s = b->chart()->series(0);
    ASSERT_EQ(s->count(), 2);
    EXPECT_DOUBLE_EQ(s->y(0), 5);
    EXPECT_EQ(s->label(0).size(), 2);
    EXPECT_TRUE(s->isGap(1));
    EXPECT_EQ(a->chart()->series(0)->count(), 0);

    // "Del0": the whole first point, in every series.
    s->add(9, QStringLiteral("c"));
    // Points sit at X 0, 1 and 2. The smallest X, 0, names position 0, so the 5 goes and the gap
    // and the 9 remain.
    run(QStringLiteral("Del0(\"1\",\"Ch1\")"));
    ASSERT_EQ(s->count(), 2);
    EXPECT_TRUE(s->isGap(0));
    EXPECT_DOUBLE_EQ(s->y(1), 9);
    EXPECT_EQ(s->label(1), QStringLiteral("c"));
    EXPECT_DOUBLE_EQ(s->x(1), 2);
    // The smallest X (1) names position 1 now.
    run(QStringLiteral("Del0(\"1\",\"Ch1\")"));
    // Position 1, the 9, is removed, leaving only the gap.
    ASSERT_EQ(s->count(), 1);
    EXPECT_TRUE(s->isGap(0));
    // A position past the end removes nothing.
    s->clear();
    s->addXY(5, 1);
    // The only point has X 5, and position 5 lies past the single point.
    run(QStringLiteral("Del0(\"1\",\"Ch1\")"));
    EXPECT_EQ(s->count(), 1);

    run(QStringLiteral("Очистить_график(\"1\",\"Ch1\")"));
    EXPECT_EQ(s->count(), 0);
}

TEST_F(ChartProgram, SavesPictures)
{
    auto* c = place<TChart>(first, 106, QStringLiteral("Ch1"));
    c->resize(300, 200);
    c->AddSeries(kvx::SeriesStyle::Line)->series()->add(3);
    // One call writes both a BMP and a JPEG with the given base name into the program folder.
    run(QStringLiteral("Сохранить_график_в_рис_BMP_тек_дир(\"1\",\"Ch1\",\"trend\")"));
    const QString jpg = dir.filePath(QStringLiteral("trend.jpg"));
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("trend.bmp"))));
    ASSERT_TRUE(QFile::exists(jpg));
    QProcess identify;
    // ImageMagick's identify reports the JPEG quality with %Q; the file is expected at 95.
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), jpg});
    ASSERT_TRUE(identify.waitForFinished(20000));
    EXPECT_EQ(identify.readAllStandardOutput().trimmed(), QByteArray("95"));

    // Despite its name, this procedure writes an SVG, into the day folder Data/year/month name/day
    // under the program folder.
    run(QStringLiteral("Сохранить_график_в_рис_EMF(\"1\",\"Ch1\",\"pic\")"));
    // In the day folder of the value files, whose month is named in Russian.
    const QDate today = QDate::currentDate();
    const QString day = dir.filePath(QStringLiteral("Data/%1/%2/%3")
                                         .arg(today.year())
                                         .arg(kvx::LongMonthName(today.month()))
                                         .arg(today.toString(QStringLiteral("dd"))));
    EXPECT_EQ(elements::ValueDayFolder(dir.path(), today, false), day);
    EXPECT_TRUE(QFile::exists(day + QStringLiteral("/pic.svg"))) << qPrintable(day);

    // The file dialog's answer keeps its base name, but the picture is written as .svg.
    dialogs.fake.fileAnswers << dir.filePath(QStringLiteral("chosen.emf"));
    run(QStringLiteral("Сохранить_график_в_файл(\"1\",\"Ch1\")"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("chosen.svg"))));
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("Рисунок BMP")));

    // An unknown chart gives a message naming the object, through the faked dialogs.
    run(QStringLiteral("Сохранить_график_в_файл(\"1\",\"NoSuch\")"));
    EXPECT_EQ(dialogs.fake.asked.last().text, QStringLiteral("Не найден объект NoSuch"));

    // An unwritable place: the statement fails with a message, nothing else happens.
    dialogs.fake.fileAnswers << dir.filePath(QStringLiteral("no/such/folder/p.bmp"));
    reports.clear();
    // The failure comes back as ProcedureFailed, and the report carries the path that could not be
    // written.
    EXPECT_EQ(run(QStringLiteral("Сохранить_график_в_файл(\"1\",\"Ch1\")")), ScriptEngine::Outcome::ProcedureFailed);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().message.contains(QStringLiteral("no/such/folder")));
}

TEST_F(ChartProgram, TrendChartsRunWithRunModeAndKeepTheirText)
{
    auto* t = place<TChartTimer>(first, 126, QStringLiteral("Trend1"));
    ASSERT_NE(t, nullptr);
    // A new trend element ticks every 1000 ms.
    EXPECT_EQ(t->Interval(), 1000);
    t->AddSeries(kvx::SeriesStyle::Line)->setTitle(QStringLiteral("Первая"));
    // The colour is in stored form 0x00BBGGRR, so 0x0000FF reads back below as QColor(255, 0, 0).
    t->AddSeries(kvx::SeriesStyle::Bar)->setSeriesColor(0x0000FF);
    t->setPeremens({QStringLiteral("1+1"), QStringLiteral("A")});
    t->chart()->series(0)->add(4, QStringLiteral("10:00"));
    // A NaN value with a single zero character as label is kept as a gap point; the round trip
    // checks that it stays a gap.
    t->chart()->series(0)->add(NAN, QString(QChar(0)));
    t->setDinaGrafika(30);
    t->setMask(TChartTimer::MsMinutes);

    // The component text carries the series and reads back into a new element.
    const QString text = elements::componentText(t);
    EXPECT_TRUE(text.contains(QStringLiteral("object Trend1Series1: TLineSeries")));
    EXPECT_TRUE(text.contains(QStringLiteral("TBarSeries")));
    elements::TextObject parsed;
    ASSERT_TRUE(elements::parseObject(text, parsed, nullptr));
    TChartTimer copy;
    elements::ReadReport report;
    elements::applyText(&copy, parsed, &report, true);
    EXPECT_TRUE(report.skipped.isEmpty()) << qPrintable(report.skipped.join(QLatin1Char('\n')));
    ASSERT_EQ(copy.seriesCount(), 2);
    EXPECT_EQ(copy.chart()->series(0)->title(), QStringLiteral("Первая"));
    EXPECT_EQ(copy.chart()->series(1)->style(), kvx::SeriesStyle::Bar);
    EXPECT_EQ(copy.chart()->series(1)->color(), QColor(255, 0, 0));
    ASSERT_EQ(copy.chart()->series(0)->count(), 2);
    EXPECT_EQ(copy.chart()->series(0)->label(0), QStringLiteral("10:00"));
    EXPECT_TRUE(copy.chart()->series(0)->isGap(1));
    EXPECT_EQ(copy.Peremens(), t->Peremens());
    EXPECT_EQ(copy.DinaGrafika(), 30);
    EXPECT_EQ(copy.Mask(), TChartTimer::MsMinutes);
    // The copy writes exactly the same component text as the original, so nothing is lost in
    // between.
    EXPECT_EQ(elements::componentText(&copy), text);

    // Damaged point bytes are refused whole: the series keeps its points.
    TChartSeries* so = copy.seriesObject(0);
    so->setData(QByteArray::fromHex("05000000"));
    EXPECT_EQ(copy.chart()->series(0)->count(), 2);

    // Run mode starts and stops the ticker.
    main->N19Click();
    // Run mode starts the ticker at the element's interval and sets the bottom axis maximum to the
    // DinaGrafika value, 30.
    EXPECT_TRUE(t->ticker()->isActive());
    EXPECT_EQ(t->ticker()->interval(), 1000);
    EXPECT_EQ(t->Last_Minute_vivod_AxisX(), 100);
    EXPECT_DOUBLE_EQ(t->chart()->axisMaximum(kvx::ChartAxis::Bottom), 30);
    main->N20Click();
    EXPECT_FALSE(t->ticker()->isActive());
}

TEST_F(ChartProgram, BothChartKindsKeepTheirTextThroughTheSchemeFile)
{
    auto* c = place<TChart>(first, 106, QStringLiteral("Ch1"));
    auto* t = place<TChartTimer>(first, 126, QStringLiteral("Trend1"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(t, nullptr);
    TChartSeries* bar = c->AddSeries(kvx::SeriesStyle::Bar);
    bar->setTitle(QStringLiteral("Мощность"));
    bar->setSeriesColor(0x00FF00);
    bar->series()->addXY(1, 2.5, QStringLiteral("a"));
    bar->series()->addXY(2, -7);
    c->AddSeries(kvx::SeriesStyle::Point)->setActive(false);
    c->chart()->setAxisRange(kvx::ChartAxis::Left, -10, 10);
    c->chart()->setLegendVisible(false);
    t->AddSeries(kvx::SeriesStyle::Line)->setTitle(QStringLiteral("U"));
    t->AddSeries(kvx::SeriesStyle::FastLine);
    t->setPeremens({QStringLiteral("U1"), QStringLiteral("I1*2")});
    t->chart()->series(0)->add(220.5, QStringLiteral("10:00:00"));
    t->chart()->series(0)->add(NAN, QString(QChar(0)));
    t->setPeriod_Type(1);
    t->setPeriod_Val(5);
    t->setDelitel(2);
    t->setTimeFormat(QStringLiteral("hh:nn"));
    const QString chartText = elements::componentText(c);
    const QString trendText = elements::componentText(t);

    main->runtime().ProjectFileName = dir.filePath(QStringLiteral("charts.vxp"));
    // The project is saved to ProjectFileName and a second main window loads it from ProjectPath.
    // Both name the same file.
    ASSERT_TRUE(korvex::saveProject(main.get()));

    std::unique_ptr<TMain> loaded(korvex::createMainWindow());
    loaded->runtime().ProjectPath = dir.filePath(QStringLiteral("charts.vxp"));
    ASSERT_TRUE(loaded->LoadProject());
    TChart* c2 = nullptr;
    TChartTimer* t2 = nullptr;
    // Every loaded scheme window is searched, and the first match of each name is kept.
    for (TForm1* w : korvex::schemeWindows(loaded.get())) {
        c2 = c2 ? c2 : w->findChild<TChart*>(QStringLiteral("Ch1"));
        t2 = t2 ? t2 : w->findChild<TChartTimer*>(QStringLiteral("Trend1"));
    }
    ASSERT_NE(c2, nullptr);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(elements::componentText(c2), chartText);
    EXPECT_EQ(elements::componentText(t2), trendText);
    ASSERT_EQ(c2->seriesCount(), 2);
    EXPECT_EQ(c2->chart()->series(0)->style(), kvx::SeriesStyle::Bar);
    EXPECT_EQ(c2->chart()->series(0)->label(0), QStringLiteral("a"));
    // The series made inactive before saving comes back invisible.
    EXPECT_FALSE(c2->chart()->series(1)->isVisible());
    EXPECT_EQ(t2->Peremens(), t->Peremens());
    EXPECT_TRUE(t2->chart()->series(0)->isGap(1));
    EXPECT_EQ(t2->chart()->series(1)->style(), kvx::SeriesStyle::FastLine);
}

TEST_F(ChartProgram, SpecialPropertiesOpensTheChartDialog)
{
    auto* t = place<TChartTimer>(first, 126, QStringLiteral("Trend1"));
    ASSERT_NE(t, nullptr);
    t->AddSeries(kvx::SeriesStyle::Line);
    // The flag is cleared first so each step shows whether the dialog itself marked the scheme
    // changed.
    first->model().modified = false;
    first->currentComponent = t;
    QString caption;
    // Each N18Click takes the next queued answer for the dialog it opens. This one picks period 15
    // and closes with CloseBtn, returning whatever result that click left.
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        caption = d.windowTitle();
        d.findChild<QComboBox*>(QStringLiteral("Zn_period"))->setCurrentText(QStringLiteral("15"));
        d.findChild<QPushButton*>(QStringLiteral("CloseBtn"))->click();
        return d.result();
    };
    first->N18Click();
    EXPECT_EQ(caption, QStringLiteral("Вид графика"));
    EXPECT_EQ(t->Period_Val(), 15);
    EXPECT_TRUE(first->model().modified);

    // Closed without OK but with a series added: still a change to save.
    first->model().modified = false;
    dialogs.fake.dialogAnswers << [](QDialog& d) {
        // BitBtn1 adds a series (1 becomes 2). The dialog is rejected, but the scheme still counts
        // as changed.
        d.findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
        return int(QDialog::Rejected);
    };
    first->N18Click();
    EXPECT_EQ(t->seriesCount(), 2);
    EXPECT_TRUE(first->model().modified);

    // Looked at and closed: nothing to save.
    first->model().modified = false;
    dialogs.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); };
    first->N18Click();
    EXPECT_FALSE(first->model().modified);
    // An empty queue shows that each of the three calls opened exactly one dialog.
    EXPECT_TRUE(dialogs.fake.dialogAnswers.isEmpty());
}

// A chart procedure reaches a chart by the rule every procedure reaches a
// component by: its name in any case, the same window for both.
TEST_F(ChartProgram, ChartProceduresFindAChartAsTheOtherProceduresFindComponents)
{
    auto* a = place<TChart>(first, 106, QStringLiteral("Ch1"));
    TForm1* w2 = secondWindow();
    // The names differ only in case. Both procedures must pick the same one of the two charts, and
    // the test does not fix which one that is.
    auto* b = place<TChart>(w2, 106, QStringLiteral("CH1"));
    ASSERT_TRUE(a && b);
    for (TChart* c : {a, b}) {
        c->chart()->setAxisRange(kvx::ChartAxis::Bottom, 0, 50);
        c->chart()->setAxisRange(kvx::ChartAxis::Top, 0, 50);
    }
    run(QStringLiteral("SetNewIntProp(\"1\",\"ch1\",\"Tag\",\"7\")"));
    run(QStringLiteral("Прокрутить_график_по_горизонт(\"1\",\"ch1\",\"10\")"));
    TChart* reached = a->property("Tag").toInt() == 7 ? a : b;
    TChart* other = reached == a ? b : a;
    ASSERT_EQ(reached->property("Tag").toInt(), 7);
    EXPECT_EQ(other->property("Tag").toInt(), 0);
    // The scroll of 10 percent moves only the chart the property went to: 0..50 becomes 5..55.
    EXPECT_DOUBLE_EQ(reached->chart()->axisMinimum(kvx::ChartAxis::Bottom), 5);
    EXPECT_DOUBLE_EQ(other->chart()->axisMinimum(kvx::ChartAxis::Bottom), 0);
}

// A graph entry keeps its variable by name: after that variable is deleted
// it plots nothing and keeps its name, never the variable that took its slot.
TEST_F(ChartProgram, AGraphEntryKeepsItsVariableByName)
{
    VariableTable& vars = main->runtime().vars();
    for (const char* name : {"A", "B", "C"}) {
        Tx2 v;
        v.slot = VarType::Constant;
        // Constants A, B and C hold 1, 2 and 3; each is added and then renamed.
        v.ValueStr = QString::number(name[0] - 'A' + 1); // A 1, B 2, C 3
        const int n = vars.add(v);
        vars.rename(n, QString::fromLatin1(name));
    }
    TGrafik* graph = korvex::graphWindow(main.get());
    ASSERT_NE(graph, nullptr);
    graph->show();
    QTest::mouseClick(graph->SpeedButton2, Qt::LeftButton); // "Показать переменные"
    const QStringList lines = graph->listLines();
    const int row = int(lines.indexOf(QStringLiteral("B")));
    ASSERT_GE(row, 0);
    // Checking B's row makes a graph entry for it in GraphEntries.
    graph->CheckBox->item(row)->setCheckState(Qt::Checked);
    const auto entryOfRow = [&]() -> const SPG2* {
        // The search starts at index 1 and matches the entry by its list row, not by variable
        // number.
        for (qsizetype k = 1; k < main->runtime().GraphEntries.size(); ++k)
            if (main->runtime().GraphEntries[k].ListPos == row)
                return &main->runtime().GraphEntries[k];
        return nullptr;
    };
    // One sample plots B's value, 2.
    main->runtime().scan().SampleGraphValues(); // as each scan does
    kvx::ChartSeries* s = graph->Chart1->series(0);
    ASSERT_EQ(s->count(), 1);
    EXPECT_DOUBLE_EQ(s->y(0), 2);

    korvex::DeleteVariableByName(main.get(), QStringLiteral("B")); // C takes its slot
    // After deletion B is no longer found (indexOf gives 0), and C takes B's slot.
    ASSERT_EQ(vars.indexOf(QStringLiteral("B")), 0);
    main->runtime().scan().SampleGraphValues();
    const SPG2* e = entryOfRow();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, QStringLiteral("B"));
    EXPECT_EQ(e->VarNo, 0);
    ASSERT_EQ(s->count(), 2);
    // The second sample is a gap or NaN rather than C's value 3, because the entry keeps the name
    // B and variable number 0.
    EXPECT_TRUE(s->isGap(1) || std::isnan(s->y(1))) << s->y(1);
    EXPECT_EQ(s->title(), QStringLiteral("B"));
}
