// The chart parameter dialog and its style dialog, driven offscreen through
// the scripted dialogs.
#include <ChartView.h>
#include <Dialogs.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

namespace {

TGraphViewDialog& viewOf(QDialog& d)
{
    // A reference dynamic_cast throws std::bad_cast if the shown dialog is some other class, so a
    // wrong dialog fails the test.
    return dynamic_cast<TGraphViewDialog&>(d);
}

// A trend chart element with three series (A, B, C) of two points each.
void fillTrend(TChartTimer& t)
{
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        TChartSeries* s = t.AddSeries(kvx::SeriesStyle::Line);
        s->setTitle(QStringLiteral("line %1").arg(names[i]));
        // The shift gives 0x0000FF, 0x00FF00 and 0xFF0000 for i = 0, 1, 2. Later checks expect
        // series 1 as QColor(0, 255, 0) and series 2's colour as "ff0000".
        s->setSeriesColor(0x0000FF << (8 * i)); // red, green, blue
        // Two points per series (i and i + 1), so a later clear of the points can be seen.
        s->series()->add(i);
        s->series()->add(i + 1);
    }
    // One expression per series, in series order.
    t.setPeremens({"A", "B", "C"});
}

// Row titles in dialog order, compared with seriesTitles to prove rows and series stay aligned.
QStringList rowTitles(const TGraphViewDialog& d)
{
    QStringList out;
    for (const TGraphViewItem& i : d.items())
        out << i.Title;
    return out;
}

// Titles are read from the chart's own series, not from the dialog.
QStringList seriesTitles(const TChart& c)
{
    QStringList out;
    for (int i = 0; i < c.seriesCount(); ++i)
        out << c.chart()->series(i)->title();
    return out;
}

QStringList listTexts(const QListWidget* l)
{
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

} // namespace

TEST(ChartView, RowsFieldsAndTextsOfAChart)
{
    kvx::ScopedDialogs dialogs;
    TChart chart;
    chart.setObjectName(QStringLiteral("Chart7"));
    TChartSeries* bar = chart.AddSeries(kvx::SeriesStyle::Bar);
    bar->setTitle(QStringLiteral("Ток"));
    bar->setSeriesColor(0x00FF00);
    TChartSeries* line = chart.AddSeries(kvx::SeriesStyle::Line);
    line->setActive(false);
    // The low byte is red and the high byte blue: 0x00FF00 is drawn as (0, 255, 0) and 0xFF0000 as
    // (0, 0, 255).
    line->setSeriesColor(0xFF0000); // blue
    chart.chart()->setAxisRange(kvx::ChartAxis::Left, -2.5, 100);
    chart.chart()->setLegendVisible(false);

    TChartView view;
    EXPECT_EQ(view.MasterChart(), nullptr);
    // With no master chart, Execute returns false without asking for any dialog.
    EXPECT_FALSE(view.Execute()); // no chart: nothing shown
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    view.SetMasterChart(&chart);

    bool checked = false;
    // The queued answer gets the dialog, and the int it returns is taken as the dialog's result.
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        TGraphViewDialog& v = viewOf(d);
        EXPECT_EQ(v.windowTitle(), QStringLiteral("Вид графика"));
        EXPECT_EQ(v.SeriesLabel->text(), QStringLiteral("Названия линий"));
        EXPECT_EQ(v.StyleBtn->text(), QStringLiteral("&Стиль..."));
        EXPECT_EQ(v.ColorBtn->text(), QStringLiteral("&Цвет..."));
        EXPECT_EQ(v.TitleBtn->text(), QStringLiteral("&Имя..."));
        EXPECT_EQ(v.CloseBtn->text(), QStringLiteral("&Закрыть"));
        EXPECT_EQ(v.UpBtn->toolTip(), QStringLiteral("Вверх"));
        EXPECT_EQ(v.DownBtn->toolTip(), QStringLiteral("Вниз"));
        EXPECT_TRUE(v.windowFlags() & Qt::WindowStaysOnTopHint);

        EXPECT_EQ(v.items().size(), 2);
        // Stops here on a wrong row count, so the indexing below never runs past the rows.
        if (v.items().size() != 2)
            return 0;
        EXPECT_EQ(v.items()[0].Style, 2);
        EXPECT_EQ(v.items()[1].Style, 0);
        EXPECT_EQ(v.items()[0].Title, QStringLiteral("Ток"));
        EXPECT_EQ(v.items()[0].Color, 0x00FF00);
        EXPECT_EQ(v.ListBox->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(v.ListBox->item(1)->checkState(), Qt::Unchecked);
        // Edit2 shows the chart's object name, and the range fields show the -2.5 to 100 set
        // above.
        EXPECT_EQ(v.Edit2->text(), QStringLiteral("Chart7"));
        EXPECT_EQ(v.Minimum->text(), QStringLiteral("-2.5"));
        EXPECT_EQ(v.Maximum->text(), QStringLiteral("100"));
        EXPECT_FALSE(v.Automatic->isChecked());
        EXPECT_FALSE(v.Legend->isChecked());
        // The settings of a trend chart element are not there to edit.
        EXPECT_FALSE(v.Zn_period->isEnabled());
        EXPECT_FALSE(v.ListBox1->isEnabled());

        // The rows are drawn: the colour box of the first row in its colour.
        v.show();
        // Waits until the window is exposed, so the rows are painted before the viewport is
        // grabbed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&v));
        const QImage rows = v.ListBox->viewport()->grab().toImage();
        // If KORVEX_SAVE_GRABS is set, it names a directory for an image of the whole dialog; if
        // unset, nothing is saved.
        if (qEnvironmentVariableIsSet("KORVEX_SAVE_GRABS"))
            v.grab().save(qEnvironmentVariable("KORVEX_SAVE_GRABS") + QStringLiteral("/chart_view.png"));
        // Rows are 22 pixels high, so y = 11 is the middle of row 0 and 22 + 11 the middle of row
        // 1. x = 47 falls in the colour box.
        EXPECT_EQ(rows.pixelColor(16 + 31, 11), QColor(0, 255, 0));
        EXPECT_EQ(rows.pixelColor(16 + 31, 22 + 11), QColor(0, 0, 255));

        // Ticking the second row shows its series; a click on the first
        // row's tick box hides it, a double click on its colour box asks
        // for a colour.
        v.ListBox->item(1)->setCheckState(Qt::Checked);
        EXPECT_TRUE(chart.chart()->series(1)->isVisible());
        // x = 6 on row 0 is the tick box: the first click hides series 0 and the second shows it
        // again.
        QTest::mouseClick(v.ListBox->viewport(), Qt::LeftButton, {}, QPoint(6, 11));
        EXPECT_FALSE(chart.chart()->series(0)->isVisible());
        EXPECT_FALSE(v.items()[0].Visible);
        QTest::mouseClick(v.ListBox->viewport(), Qt::LeftButton, {}, QPoint(6, 11));
        EXPECT_TRUE(chart.chart()->series(0)->isVisible());
        QTest::mouseClick(v.ListBox->viewport(), Qt::LeftButton, {}, QPoint(100, 11));
        EXPECT_TRUE(chart.chart()->series(0)->isVisible()); // the title: no toggle
        // The queued colour is used by the double click on row 1's colour box, which also makes
        // row 1 current.
        dialogs.fake.colorAnswers << 0x0000FF;
        QTest::mouseDClick(v.ListBox->viewport(), Qt::LeftButton, {}, QPoint(45, 22 + 11));
        EXPECT_EQ(chart.seriesObject(1)->SeriesColor(), 0x0000FF);
        EXPECT_EQ(v.ListBox->currentRow(), 1);

        v.Legend->setChecked(true);
        v.Automatic->setChecked(true);
        // The close button accepts the dialog, so v.result() returned below is Accepted and
        // Execute returns true.
        v.CloseBtn->click();
        checked = true;
        return v.result();
    };
    EXPECT_TRUE(view.Execute());
    EXPECT_TRUE(checked);
    // The language reads Russian, matching the texts checked in the dialog.
    EXPECT_EQ(view.Language(), TChartView::lRussian);
    EXPECT_TRUE(chart.chart()->isLegendVisible());
    // Automatic is now set, but the minimum and maximum keep -2.5 and 100.
    EXPECT_TRUE(chart.chart()->axis(kvx::ChartAxis::Left).automatic);
    EXPECT_DOUBLE_EQ(chart.chart()->axis(kvx::ChartAxis::Left).minimum, -2.5);
    EXPECT_DOUBLE_EQ(chart.chart()->axis(kvx::ChartAxis::Left).maximum, 100);

    // Closed any other way: nothing of the close step applied.
    dialogs.fake.dialogAnswers << [](QDialog& d) {
        viewOf(d).Legend->setChecked(false);
        // Rejected: the unticked legend is not applied, and the chart keeps the legend turned on
        // by the run above.
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(view.Execute());
    EXPECT_TRUE(chart.chart()->isLegendVisible());
}

TEST(ChartView, MasterChartIsClearedWhenTheChartGoes)
{
    TChartView view;
    auto* chart = new TChart;
    view.SetMasterChart(chart);
    EXPECT_EQ(view.MasterChart(), chart);
    delete chart;
    // Deleting the chart clears the view's pointer, and Execute then returns false as with no
    // chart.
    EXPECT_EQ(view.MasterChart(), nullptr);
    EXPECT_FALSE(view.Execute());
}

TEST(ChartView, StyleChangeKeepsTitleAndColourAndClearsThePoints)
{
    kvx::ScopedDialogs dialogs;
    TChartTimer t;
    fillTrend(t);
    // Length 40 and a bottom range of 7 to 47. The accepted style change below resets the bottom
    // axis to 0 through 40.
    t.setDinaGrafika(40);
    t.chart()->setAxisRange(kvx::ChartAxis::Bottom, 7, 47);
    TGraphViewDialog v(&t);
    v.loadChart();
    // Row 1 (series B) is current, so the style button acts on it.
    v.ListBox->setCurrentRow(1);

    // Cancelled: nothing changes, the points stay.
    int pressed = -1;
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& s = dynamic_cast<TGraphStyleDialog&>(d);
        EXPECT_EQ(s.windowTitle(), QStringLiteral("Стиль элемента графика"));
        EXPECT_EQ(s.CancelBtn->text(), QStringLiteral("Отмена"));
        EXPECT_EQ(s.LineBtn->text(), QStringLiteral("Линия"));
        EXPECT_EQ(s.AreaBtn->text(), QStringLiteral("Гистограмма"));
        EXPECT_EQ(s.BarBtn->text(), QStringLiteral("Промежутки"));
        EXPECT_EQ(s.PointBtn->text(), QStringLiteral("Точки"));
        // Before any click the style dialog holds 0, the Line style of series B, shown by the bold
        // button. A click moves the bold to the chosen button.
        pressed = s.style();
        EXPECT_TRUE(s.LineBtn->font().bold());
        s.BarBtn->click();
        EXPECT_TRUE(s.BarBtn->font().bold());
        EXPECT_FALSE(s.LineBtn->font().bold());
        return int(QDialog::Rejected);
    };
    // Cancelled: series B stays Line and series 0 keeps both its points.
    v.StyleBtnClick();
    EXPECT_EQ(pressed, 0);
    EXPECT_EQ(t.chart()->series(1)->style(), kvx::SeriesStyle::Line);
    EXPECT_EQ(t.chart()->series(0)->count(), 2);

    // A double click on a style button chooses it and closes with OK.
    dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto& s = dynamic_cast<TGraphStyleDialog&>(d);
        // A double click on the point button picks style 3 and closes with OK, so result() is
        // Accepted.
        QTest::mouseDClick(s.PointBtn, Qt::LeftButton);
        EXPECT_EQ(s.style(), 3);
        return s.result();
    };
    v.StyleBtnClick();
    EXPECT_EQ(v.items()[1].Style, 3);
    // The new series keeps title "line B" and colour 0x00FF00, drawn as (0, 255, 0), but is now a
    // TPointSeries.
    const kvx::ChartSeries* s = t.chart()->series(1);
    EXPECT_EQ(s->style(), kvx::SeriesStyle::Point);
    EXPECT_EQ(s->title(), QStringLiteral("line B"));
    EXPECT_EQ(s->color(), QColor(0, 255, 0));
    EXPECT_EQ(t.seriesObject(1)->metaObject()->className(), QByteArray("TPointSeries"));
    // Every series is emptied, not only the one whose style changed.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.chart()->series(i)->count(), 0) << i;
    EXPECT_DOUBLE_EQ(t.chart()->axisMinimum(kvx::ChartAxis::Bottom), 0);
    EXPECT_DOUBLE_EQ(t.chart()->axisMaximum(kvx::ChartAxis::Bottom), 40);
    // The expressions are untouched by the style change.
    EXPECT_EQ(t.Peremens(), (QStringList{"A", "B", "C"}));
}

TEST(ChartView, ColourTitleExpressionAndDoubleClickByX)
{
    kvx::ScopedDialogs dialogs;
    TChartTimer t;
    fillTrend(t);
    TGraphViewDialog v(&t);
    v.loadChart();

    // Double clicks on row 2: the colour box, the title, the style picture.
    dialogs.fake.colorAnswers << 0x123456;
    // The second argument is an x position in the row; x = 45 hits the colour box.
    v.rowDoubleClicked(2, 45);
    EXPECT_EQ(v.ListBox->currentRow(), 2);
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].kind, QStringLiteral("color"));
    // The colour dialog starts from the row colour: series C's 0xFF0000 shows as "ff0000".
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("ff0000")); // started from the row colour
    EXPECT_EQ(v.items()[2].Color, 0x123456);
    EXPECT_EQ(t.seriesObject(2)->SeriesColor(), 0x123456);

    dialogs.fake.inputAnswers << QStringLiteral("Напряжение");
    v.rowDoubleClicked(2, 70);
    EXPECT_EQ(dialogs.fake.asked.last().caption, QStringLiteral("Название элемента"));
    EXPECT_EQ(dialogs.fake.asked.last().text, QStringLiteral("Введите название элемента:"));
    EXPECT_EQ(v.items()[2].Title, QStringLiteral("Напряжение"));
    EXPECT_EQ(t.chart()->series(2)->title(), QStringLiteral("Напряжение"));

    v.rowDoubleClicked(2, 20);
    EXPECT_EQ(dialogs.fake.asked.last().kind, QStringLiteral("dialog")); // the style dialog
    // x = 37 and x = 57 both open nothing, since the count of asked dialogs stays at 3.
    v.rowDoubleClicked(2, 37); // between the picture and the colour: nothing
    v.rowDoubleClicked(2, 57);
    EXPECT_EQ(dialogs.fake.asked.size(), 3);

    // A cancelled title changes nothing.
    dialogs.fake.inputAnswers << QStringLiteral("\x01");
    v.TitleBtnClick();
    EXPECT_EQ(t.chart()->series(2)->title(), QStringLiteral("Напряжение"));

    // The expression of the selected entry.
    v.ListBox1->setCurrentRow(1);
    dialogs.fake.inputAnswers << QStringLiteral("U2+1");
    v.BitBtn3Click();
    EXPECT_EQ(dialogs.fake.asked.last().caption, QStringLiteral("Название переменной"));
    EXPECT_EQ(dialogs.fake.asked.last().text, QStringLiteral("Введите название переменной:"));
    EXPECT_EQ(t.Peremens(), (QStringList{"A", "U2+1", "C"}));
    EXPECT_EQ(v.ListBox1->item(1)->text(), QStringLiteral("U2+1"));

    // Interval, time format and length go to the element as they change.
    v.SpinEdit1->setValue(2500);
    v.Edit1->setText(QStringLiteral("hh:nn"));
    v.SpinEdit2->setValue(77);
    EXPECT_EQ(t.Interval(), 2500);
    EXPECT_EQ(t.TimeFormat(), QStringLiteral("hh:nn"));
    EXPECT_EQ(t.DinaGrafika(), 77);
}

TEST(ChartView, AddDeleteAndMoveKeepTheExpressionsWithTheirSeries)
{
    kvx::ScopedDialogs dialogs;
    TChartTimer t;
    fillTrend(t);
    TGraphViewDialog v(&t);
    v.loadChart();
    // Run after every change: row titles match series titles, there is one expression per series,
    // the expression list matches Peremens, and there is one row per series.
    const auto aligned = [&] {
        EXPECT_EQ(rowTitles(v), seriesTitles(t));
        EXPECT_EQ(t.Peremens().size(), t.seriesCount());
        EXPECT_EQ(listTexts(v.ListBox1), t.Peremens());
        EXPECT_EQ(v.ListBox->count(), t.seriesCount());
    };

    v.ListBox->setCurrentRow(0);
    v.ListBox->item(0)->setCheckState(Qt::Unchecked);
    // Moving row 0 down swaps the series themselves. Series 1 is now the unticked A and is hidden.
    v.DownBtnClick();
    EXPECT_EQ(v.ListBox->currentRow(), 1);
    EXPECT_EQ(t.Peremens(), (QStringList{"B", "A", "C"}));
    EXPECT_EQ(v.ListBox->item(1)->checkState(), Qt::Unchecked); // the tick moves with the row
    EXPECT_FALSE(t.chart()->series(1)->isVisible());
    aligned();
    v.ListBox->setCurrentRow(2);
    // Moves at either end do nothing, so the order stays B, A, C.
    v.DownBtnClick(); // not past the end
    v.ListBox->setCurrentRow(0);
    v.UpBtnClick();   // nor past the start
    EXPECT_EQ(t.Peremens(), (QStringList{"B", "A", "C"}));
    v.ListBox->setCurrentRow(2);
    // Row 2 up: B, A, C becomes B, C, A.
    v.UpBtnClick();
    EXPECT_EQ(t.Peremens(), (QStringList{"B", "C", "A"}));
    aligned();

    // BitBtn1 adds a FastLine series, listed with style 0 like Line, with an empty expression
    // appended.
    v.BitBtn1Click();
    ASSERT_EQ(t.seriesCount(), 4);
    EXPECT_EQ(t.chart()->series(3)->style(), kvx::SeriesStyle::FastLine);
    EXPECT_EQ(v.items()[3].Style, 0);
    EXPECT_EQ(t.Peremens(), (QStringList{"B", "C", "A", ""}));
    aligned();

    v.ListBox->setCurrentRow(1);
    // BitBtn2 deletes the current row (line C) with a message. Its expression goes with it: B, C,
    // A, "" becomes B, A, "".
    v.BitBtn2Click();
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    EXPECT_EQ(dialogs.fake.asked.last().text,
              QStringLiteral("Линия line C удалилась. Теперь надо закрыть окно и открыть его заново!"));
    EXPECT_EQ(t.Peremens(), (QStringList{"B", "A", ""}));
    aligned();
    // The rows left still act on their own series.
    v.ListBox->setCurrentRow(1);
    dialogs.fake.inputAnswers << QStringLiteral("second");
    // Row 1 is now series A: retitling it changes series 1 and leaves its expression A in place.
    v.TitleBtnClick();
    EXPECT_EQ(t.chart()->series(1)->title(), QStringLiteral("second"));
    EXPECT_EQ(t.Peremens()[1], QStringLiteral("A"));

    // A plain chart has no expressions to carry.
    TChart c;
    c.AddSeries(kvx::SeriesStyle::Line);
    TGraphViewDialog pv(&c);
    pv.loadChart();
    // On a plain chart, add then move then delete leaves one series, and the expression list stays
    // empty.
    pv.BitBtn1Click();
    pv.ListBox->setCurrentRow(0);
    pv.DownBtnClick();
    pv.BitBtn2Click();
    EXPECT_EQ(c.seriesCount(), 1);
    EXPECT_EQ(pv.ListBox1->count(), 0);
}

TEST(ChartView, RangeKeysTakeOneDecimalSeparator)
{
    TChart c;
    TGraphViewDialog v(&c);
    v.loadChart();
    // Each typed string is filtered key by key. A comma becomes a dot, a second separator is
    // refused, and other characters are dropped. For example, "1.5,2." keeps "1.5" and then "2",
    // giving "1.52".
    struct Case {
        const char* typed;
        const char* before;
        const char* after;
    } cases[] = {
        {"1,5", "", "1.5"},
        {"1.5,2.", "", "1.52"},  // a second separator is refused
        {"-3x e7", "", "-37"},   // letters and blanks are dropped
        {",", "12", "12."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        v.Minimum->setText(QString::fromUtf8(k.before));
        QTest::keyClicks(v.Minimum, QString::fromUtf8(k.typed));
        EXPECT_EQ(v.Minimum->text(), QString::fromUtf8(k.after));
    }
    v.Maximum->setText(QStringLiteral("10"));
    // Backspace passes the filter: "10" becomes "1", and the comma then adds "." since no
    // separator is left.
    QTest::keyClick(v.Maximum, Qt::Key_Backspace);
    QTest::keyClick(v.Maximum, Qt::Key_Comma);
    EXPECT_EQ(v.Maximum->text(), QStringLiteral("1."));

    v.Minimum->clear();
    QTest::keyClicks(v.Minimum, QStringLiteral("1,5"));
    v.Maximum->setText(QStringLiteral("2"));
    // "1,5" typed as keys becomes "1.5", and the close accepts and stores 1.5 and 2.
    v.CloseBtnClick();
    EXPECT_EQ(v.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(c.chart()->axis(kvx::ChartAxis::Left).minimum, 1.5);
    EXPECT_DOUBLE_EQ(c.chart()->axis(kvx::ChartAxis::Left).maximum, 2);
}

TEST(ChartView, ANumberThatIsNoneKeepsTheDialogOpenAndAppliesNothing)
{
    // Each case breaks one field. The period must be a whole number. The range fields must parse
    // as a double, so "1e999" (out of range), "-" and "" are refused.
    struct Case {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {
        {"Zn_period", "abc", "Значение периода: \"abc\" не целое число"},
        {"Zn_period", "1.5", "Значение периода: \"1.5\" не целое число"},
        {"Zn_period", "", "Значение периода: \"\" не целое число"},
        {"Minimum", "", "Минимум: \"\" не число"},
        {"Minimum", "-", "Минимум: \"-\" не число"},
        {"Maximum", "1e999", "Максимум: \"1e999\" не число"},
        {"Maximum", "1.2.3", "Максимум: \"1.2.3\" не число"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.field << " " << k.text);
        // Fresh dialogs, chart and view for each case, so nothing carries from one case to the
        // next.
        kvx::ScopedDialogs dialogs;
        TChartTimer t;
        fillTrend(t);
        t.chart()->setAxisRange(kvx::ChartAxis::Left, 0, 10);
        TChartView view;
        view.SetMasterChart(&t);
        dialogs.fake.dialogAnswers << [&](QDialog& d) {
            TGraphViewDialog& v = viewOf(d);
            // Every close-step field first gets a new valid value, then one is broken. Any partial
            // apply would show in the checks below.
            v.Maximum->setText(QStringLiteral("50"));
            v.Minimum->setText(QStringLiteral("5"));
            v.Legend->setChecked(false);
            v.Delitel->setValue(5);
            v.Mask->setCurrentIndex(0);
            v.Ed_Perid->setCurrentIndex(1);
            v.Zn_period->setCurrentText(QStringLiteral("10"));
            v.SaveAchTOmem->setChecked(true);
            // Zn_period is a combo box set by its current text; the other fields are found as
            // QLineEdit children by object name.
            if (QString(k.field) == QLatin1String("Zn_period"))
                v.Zn_period->setCurrentText(QString::fromUtf8(k.text));
            else
                v.findChild<QLineEdit*>(QString::fromLatin1(k.field))->setText(QString::fromUtf8(k.text));
            v.CloseBtn->click();
            // A refused number leaves the result not Accepted, so the dialog stays open and shows
            // the message.
            EXPECT_NE(v.result(), int(QDialog::Accepted)); // still open
            EXPECT_EQ(dialogs.fake.asked.last().text, QString::fromUtf8(k.message));
            // Nothing of the close step applied.
            EXPECT_DOUBLE_EQ(t.chart()->axis(kvx::ChartAxis::Left).maximum, 10);
            EXPECT_DOUBLE_EQ(t.chart()->axis(kvx::ChartAxis::Left).minimum, 0);
            EXPECT_TRUE(t.chart()->isLegendVisible());
            EXPECT_EQ(t.Delitel(), 0);
            EXPECT_EQ(t.Mask(), TChartTimer::MsSecs);
            EXPECT_EQ(t.Period_Type(), 0);
            EXPECT_EQ(t.Period_Val(), 1);
            EXPECT_FALSE(t.SaveOldArchToMem());

            // Mended, the close applies everything.
            v.Maximum->setText(QStringLiteral("50"));
            v.Minimum->setText(QStringLiteral("5"));
            v.Zn_period->setCurrentText(QStringLiteral("10"));
            v.CloseBtn->click();
            return v.result();
        };
        EXPECT_TRUE(view.Execute());
        EXPECT_DOUBLE_EQ(t.chart()->axis(kvx::ChartAxis::Left).maximum, 50);
        EXPECT_DOUBLE_EQ(t.chart()->axis(kvx::ChartAxis::Left).minimum, 5);
        EXPECT_FALSE(t.chart()->isLegendVisible());
        EXPECT_EQ(t.Delitel(), 5);
        EXPECT_EQ(t.Mask(), TChartTimer::MsHour);
        EXPECT_EQ(t.Period_Type(), 1);
        EXPECT_EQ(t.Period_Val(), 10);
        EXPECT_TRUE(t.SaveOldArchToMem());
        EXPECT_EQ(t.Interval(), 100); // the interval field's least
    }
}
