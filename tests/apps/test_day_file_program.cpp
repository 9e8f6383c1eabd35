// Value files read back into the charts of schemes, and the graph window's
// command, as the program wires them.
#include "KorvexWiring.h"

#include "ChartElements.h"
#include "ComponentFactory.h"
#include "DayFiles.h"
#include "Dialogs.h"
#include "FileBytes.h"
#include "GraphWindow.h"
#include "MainMenus.h"
#include "SchemeControls.h"
#include "ScriptEngine.h"
#include "SqlSpool.h"
#include "TForm1.h"
#include "TestPaths.h"
#include "Tx2.h"

#include <QChart>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPixmap>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class DayFileProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        main.reset(korvex::createMainWindow());
        first = qobject_cast<TForm1*>(main->firstSchemeWindow());
        ASSERT_NE(first, nullptr);
        main->scriptProcedures().setProgramDir(dir.path());
        main->dayFiles().clock = [this] { return now; };
    }
    TForm1* secondWindow()
    {
        auto* w = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("Вторая")));
        main->addSchemeWindow(w)->show();
        return w;
    }
    template <typename T>
    T* place(TForm1* w, int tool, const QString& name)
    {
        auto& factory = dynamic_cast<elements::SchemeControls*>(w->placedControls())->factory();
        QObject* c = factory.CreateSchemeComponent(tool, 10, 10);
        c->setObjectName(name);
        return qobject_cast<T*>(c);
    }
    void activate(TForm1* w) { main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget())); }
    // The golden value file as the day file `name` of today.
    void putDayFile(const QString& name)
    {
        const QString folder = main->dayFiles().DayFolder(now.date());
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(folder + QLatin1Char('/') + name + QStringLiteral(".txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fileBytes(korvexSourceDir() + QStringLiteral("/tests/core/data/dayfiles/chart.txt")));
    }
    ScriptEngine::Outcome run(const QString& statement) { return main->scripts().RunScriptStatement(statement, QString()); }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& q : dialogs.fake.asked)
            out << q.text;
        return out;
    }
    // "title: label=value label=value ..." of series i.
    static QString points(const TChart& c, int i)
    {
        const kvx::ChartSeries* s = c.chart()->series(i);
        if (!s)
            return QStringLiteral("<none>");
        QString out = s->title() + QLatin1Char(':');
        for (int p = 0; p < s->count(); ++p)
            out += QStringLiteral(" %1=%2").arg(s->label(p)).arg(s->y(p));
        return out;
    }

    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    QDateTime now{QDate(2026, 3, 5), QTime(9, 7, 3)};
    std::unique_ptr<TMain> main;
    TForm1* first = nullptr;
};

} // namespace

TEST_F(DayFileProgram, ChartReadersFillTheFirstChartFound)
{
    putDayFile(QStringLiteral("Значения"));
    // The first window's chart of the same name already holds a series of its own.
    auto* older = place<TChart>(first, 106, QStringLiteral("Ch"));
    ASSERT_NE(older, nullptr);
    older->AddSeries(kvx::SeriesStyle::Bar)->setTitle(QStringLiteral("своя"));
    older->chart()->series(0)->add(5, QStringLiteral("a"));
    TForm1* second = secondWindow();
    auto* chart = place<TChart>(second, 106, QStringLiteral("Ch"));
    ASSERT_NE(chart, nullptr);
    // The search goes from the least recently active window on: the second.
    activate(second);
    activate(first);
    ASSERT_EQ(TForm1::windowsInStackOrder(main->mdiArea()).value(0), second);

    EXPECT_EQ(run(QStringLiteral("Файл_в_график_за_сегодня(\"1\",\"Ch\",\"Значения\")")), ScriptEngine::Outcome::Ran);
    EXPECT_TRUE(messages().isEmpty());
    // Three line series titled by the header; per line one point each, its
    // time the label; "???" is 0 and the surplus field is left out.
    ASSERT_EQ(chart->seriesCount(), 3);
    EXPECT_EQ(points(*chart, 0), QStringLiteral("Напряжение: 09:00:00=10.5 09:01:00=11 09:02:00=12"));
    EXPECT_EQ(points(*chart, 1), QStringLiteral("Ток: 09:00:00=2 09:01:00=0 09:02:00=3"));
    EXPECT_EQ(points(*chart, 2), QStringLiteral("Мощность: 09:00:00=21 09:01:00=22 09:02:00=36"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chart->chart()->series(i)->style(), kvx::SeriesStyle::Line);
    {
        // The middle time label under the chart is drawn whole, in a picture
        // as on the screen: as wide as the same text drawn freely.
        const auto inkWidth = [](const QImage& img, QRect area) {
            int left = img.width(), right = -1;
            for (int y = area.top(); y <= area.bottom() && y < img.height(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (qGray(img.pixel(x, y)) < 100) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            return right - left + 1;
        };
        chart->resize(500, 300);
        chart->chart()->sync();
        const QImage img = chart->grab().toImage();
        const QRectF plot = chart->chart()->qtChart()->plotArea();
        const int mid = int(plot.center().x());
        QPixmap free(300, 60);
        free.fill(Qt::white);
        {
            QPainter p(&free);
            p.setFont(chart->chart()->qtChart()->font());
            p.drawText(20, 40, QStringLiteral("09:01:00"));
        }
        const int whole = inkWidth(free.toImage(), QRect(0, 0, 300, 60));
        EXPECT_GE(inkWidth(img, QRect(mid - 90, int(plot.bottom()) + 4, 180, 20)), whole - 1);
    }
    EXPECT_EQ(QString::fromLatin1(chart->seriesObject(0)->metaObject()->className()), QStringLiteral("TLineSeries"));
    // The other window's chart is left alone.
    ASSERT_EQ(older->seriesCount(), 1);
    EXPECT_EQ(points(*older, 0), QStringLiteral("своя: a=5"));

    // Read again: the series are emptied first, not added to.
    run(QStringLiteral("Файл_в_график_за_сегодня(\"1\",\"Ch\",\"Значения\")"));
    ASSERT_EQ(chart->seriesCount(), 3);
    EXPECT_EQ(chart->chart()->series(0)->count(), 3);

    // A missing chart is said, with its name for today's reader.
    run(QStringLiteral("Файл_в_график_за_сегодня(\"1\",\"Нет\",\"Значения\")"));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Нет такой таблицы Нет")});
}

TEST_F(DayFileProgram, PickerDayReaderKeepsTheSeriesAChartHas)
{
    putDayFile(QStringLiteral("Значения"));
    auto* trend = place<TChartTimer>(first, 126, QStringLiteral("Trend"));
    ASSERT_NE(trend, nullptr);
    while (trend->seriesCount() < 4)
        trend->AddSeries(kvx::SeriesStyle::Line);
    trend->chart()->series(3)->add(1, QStringLiteral("x"));
    const QString statement = QStringLiteral("Файл_в_график_с_врем_приз_и_врем_директ(\"1\",\"Trend\",\"Значения\")");

    // No date picker clicked yet: nothing at all.
    run(statement);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(trend->chart()->series(0)->count(), 0);

    QObject picker;
    picker.setProperty("Date", now.date());
    main->runtime().lastDatePicker = &picker;
    run(statement);
    EXPECT_TRUE(messages().isEmpty());
    ASSERT_EQ(trend->seriesCount(), 4);
    EXPECT_EQ(points(*trend, 2), QStringLiteral("Мощность: 09:00:00=21 09:01:00=22 09:02:00=36"));
    EXPECT_EQ(trend->chart()->series(3)->count(), 0);   // emptied, given no points

    picker.setProperty("Date", now.date().addDays(-1));
    run(statement);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Нет такого файла")});
    EXPECT_EQ(trend->chart()->series(0)->count(), 3);
    main->runtime().lastDatePicker = nullptr;
}

TEST_F(DayFileProgram, GraphCommandTicksTheActiveWindowsTrendVariables)
{
    for (const char* name : {"U1", "I1", "P"}) {
        Tx2 v;
        v.Perem = QString::fromUtf8(name);
        v.slot = VarType::Constant;
        main->runtime().vars().add(v);
    }
    TForm1* second = secondWindow();
    first->model().trendItems = {QStringLiteral("I1")};
    second->model().trendItems = {QStringLiteral("U1"), QStringLiteral("P"), QStringLiteral("Нет")};
    activate(second);
    ASSERT_EQ(main->activeSchemeWindow(), second);

    TGrafik* g = korvex::graphWindow(main.get());
    ASSERT_NE(g, nullptr);
    g->ShowVariables();
    ASSERT_EQ(g->listLines(), (QStringList{"U1", "I1", "P", "U1", "I1", "P"}));
    ASSERT_TRUE(g->isHidden());

    main->menus().trigger(QStringLiteral("N13Click"));
    EXPECT_FALSE(g->isHidden());
    EXPECT_EQ(g->listTicks(), (QList<bool>{true, false, true, true, false, true}));
}

// A journal message goes to the SQL spool as the program wires it, and only
// when its day file took it: a message whose file could not be written is
// not spooled either.
TEST_F(DayFileProgram, AJournalMessageIsSpooledOnlyWhenItsFileTookIt)
{
    main->runtime().CanArch = true;
    main->sqlSpool().setProgramDir(dir.path());
    const auto spooled = [&] { return QDir(dir.filePath(QStringLiteral("SQL"))).entryList({QStringLiteral("*.Rg")}, QDir::Files); };
    const QString statement = QStringLiteral("Записать_в_журнал_сообщение(\"1\",\"Журнал\",\"Обрыв фазы\",\"hh:nn\",\"Q1\")");

    // The day folders cannot be made: a file stands where "Data" would be.
    {
        QFile blocker(dir.filePath(QStringLiteral("Data")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    run(statement);
    EXPECT_TRUE(spooled().isEmpty()) << qPrintable(spooled().join(' '));

    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("Data"))));
    run(statement);
    EXPECT_TRUE(fileBytes(main->dayFiles().DayFolder(now.date()) + QStringLiteral("/Журнал.txt")).contains("09:07"));
    EXPECT_EQ(spooled().size(), 1);
}
