/*
 * Renders the chart wrapper to images and checks its axis state, comparing pixels with rows and
 * columns computed from the underlying Qt chart's plot area. Series are added and filled, the
 * chart is drawn with toImage at a given size, and two helpers scan the result: one finds the rows
 * of a column near a colour, the other looks for any dark pixel in a rectangle. Other tests cover
 * automatic and set ranges, scrolling, zoom and its undo, gaps splitting a series into drawn
 * stretches, style changes, and saving pictures.
 */
#include <Chart.h>

#include <gtest/gtest.h>

#include <QChart>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>

using kvx::Chart;
using kvx::ChartAxis;
using kvx::SeriesStyle;

namespace {

// Rows of the image's column x whose pixel is near `c`.
QList<int> rowsOfColour(const QImage& img, int x, const QColor& c)
{
    QList<int> rows;
    for (int y = 0; y < img.height(); ++y) {
        const QColor p = img.pixelColor(x, y);
        // Each channel may differ by up to 39, so antialiased edges of a line still count; rows
        // are collected top to bottom, so first() is the topmost matching row.
        if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 && std::abs(p.blue() - c.blue()) < 40)
            rows << y;
    }
    return rows;
}

// The rectangle is clamped to the image, so boxes reaching past an edge are allowed; a pixel whose
// grey level is below 100, such as label text, counts as dark.
bool darkIn(const QImage& img, const QRect& r)
{
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (qGray(img.pixel(x, y)) < 100)
                return true;
    return false;
}

} // namespace

TEST(Chart, FlatSeriesAreDrawnAtTheirHeights)
{
    Chart c;
    c.setLegendVisible(false);
    c.setAxisRange(ChartAxis::Left, 0, 100);
    kvx::ChartSeries* low = c.addSeries();
    kvx::ChartSeries* high = c.addSeries();
    low->setColor(Qt::red);
    high->setColor(Qt::blue);
    low->setPenWidth(3);
    high->setPenWidth(3);
    for (int i = 0; i < 10; ++i) {
        low->add(25);
        high->add(75);
    }
    const QImage img = c.toImage(QSize(400, 300));
    img.save(QDir::temp().filePath(QStringLiteral("korvex_chart_25_75.png")));
    // Read after toImage, so it describes the layout the image was drawn with.
    const QRectF plot = c.qtChart()->plotArea();
    const int x = int(plot.center().x());
    // The left axis runs from 100 at the plot's top to 0 at its bottom: with a top of 20 and a
    // height of 200, the value 25 lands on row 20 + 0.75 * 200 = 170.
    const auto expect = [&](double v) { return plot.top() + (1 - v / 100) * plot.height(); };
    const QList<int> red = rowsOfColour(img, x, Qt::red);
    const QList<int> blue = rowsOfColour(img, x, Qt::blue);
    ASSERT_FALSE(red.isEmpty());
    ASSERT_FALSE(blue.isEmpty());
    // first() is the upper edge of the 3-pixel line, hence the 3-pixel tolerance.
    EXPECT_NEAR(red.first(), expect(25), 3);
    EXPECT_NEAR(blue.first(), expect(75), 3);
}

TEST(Chart, AxesZoomAndScroll)
{
    Chart c;
    kvx::ChartSeries* s = c.addSeries();
    // Eleven points with x from 0 to 10 and y = 2x, so the automatic ranges are 0..10 along the
    // bottom and up to 20 on the left.
    for (int i = 0; i <= 10; ++i)
        s->add(i * 2.0);
    // Automatic: the data's range.
    EXPECT_DOUBLE_EQ(c.axisMinimum(ChartAxis::Bottom), 0);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Bottom), 10);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Left), 20);

    c.setAxisRange(ChartAxis::Bottom, 0, 50);
    // Scrolling moves both ends by 5 and keeps the span of 50.
    c.scrollAxis(ChartAxis::Bottom, 5);
    EXPECT_DOUBLE_EQ(c.axisMinimum(ChartAxis::Bottom), 5);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Bottom), 55);

    c.setAxisRange(ChartAxis::Left, 0, 100);
    // Zooming by 200 percent halves the span about its centre: 0..100 becomes 25..75, and a second
    // zoom leaves a span of 25.
    c.zoomPercent(200);
    EXPECT_DOUBLE_EQ(c.axisMinimum(ChartAxis::Left), 25);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Left), 75);
    c.zoomPercent(200);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Left) - c.axisMinimum(ChartAxis::Left), 25);
    // A single undo brings back the range from before both zooms.
    c.undoZoom();
    EXPECT_DOUBLE_EQ(c.axisMinimum(ChartAxis::Left), 0);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Left), 100);
    EXPECT_FALSE(c.isZoomed());

    // Back to automatic, the left axis follows the data again, whose largest value is 20.
    c.setAxisAutomatic(ChartAxis::Left, true);
    EXPECT_DOUBLE_EQ(c.axisMaximum(ChartAxis::Left), 20);
}

TEST(Chart, GapsBreakTheLineAndPointsKeepTheirPlaces)
{
    Chart c;
    kvx::ChartSeries* s = c.addSeries();
    s->add(1);
    // NaN and infinity are kept as gap points, so every point keeps its index as its x.
    s->add(NAN);
    s->add(3);
    s->add(INFINITY);
    EXPECT_EQ(s->count(), 4);
    EXPECT_TRUE(s->isGap(1));
    EXPECT_TRUE(s->isGap(3));
    EXPECT_DOUBLE_EQ(s->x(2), 2);
    c.sync();
    // Each gap ends a drawn stretch: 1, gap, 3, gap gives two Qt series.
    EXPECT_EQ(c.qtChart()->series().size(), 2); // two stretches
    double lo, hi;
    ASSERT_TRUE(s->yRange(lo, hi));
    EXPECT_DOUBLE_EQ(lo, 1);
    EXPECT_DOUBLE_EQ(hi, 3);
    s->removeAt(1);
    // An index past the end is ignored; after removing the first gap, 1, 3 and the trailing gap
    // draw as one stretch.
    s->removeAt(7); // outside: nothing
    EXPECT_EQ(s->count(), 3);
    EXPECT_DOUBLE_EQ(s->y(1), 3);
    c.sync();
    EXPECT_EQ(c.qtChart()->series().size(), 1);
}

TEST(Chart, PointLabelsShowUnderTheirPointsButTheBlankOne)
{
    Chart c;
    c.setLegendVisible(false);
    kvx::ChartSeries* s = c.addSeries();
    s->add(1, QStringLiteral("10:00"));
    // A label made of a single NUL character draws nothing.
    s->add(2, QString(QChar(0)));
    s->add(3, QStringLiteral("10:02"));
    // With the range -0.5..2.5, each point sits at the centre of a third of the plot's width,
    // which the column lambda computes.
    c.setAxisRange(ChartAxis::Bottom, -0.5, 2.5);
    const QImage img = c.toImage(QSize(400, 300));
    const QRectF plot = c.qtChart()->plotArea();
    const auto column = [&](double x) { return int(plot.left() + (x + 0.5) / 3 * plot.width()); };
    // Labels are looked for in a 14-pixel strip starting 5 pixels below the plot.
    const int top = int(plot.bottom()) + 5;
    EXPECT_TRUE(darkIn(img, QRect(column(0) - 10, top, 20, 14)));
    EXPECT_FALSE(darkIn(img, QRect(column(1) - 10, top, 20, 14)));
    EXPECT_TRUE(darkIn(img, QRect(column(2) - 10, top, 20, 14)));
}

TEST(Chart, SeriesStylesAndOrder)
{
    Chart c;
    kvx::ChartSeries* a = c.addSeries(SeriesStyle::Bar);
    a->setTitle(QStringLiteral("A"));
    a->setColor(Qt::darkGreen);
    a->add(5);
    kvx::ChartSeries* b = c.addSeries(SeriesStyle::Line);
    b->setTitle(QStringLiteral("B"));
    // Moving index 1 to 0 puts B first and A at index 1.
    c.moveSeries(1, 0);
    EXPECT_EQ(c.series(0)->title(), QStringLiteral("B"));
    // The series comes back as a new object that keeps title and colour but has no points.
    kvx::ChartSeries* p = c.changeSeriesStyle(1, SeriesStyle::Point);
    EXPECT_EQ(p->style(), SeriesStyle::Point);
    EXPECT_EQ(p->title(), QStringLiteral("A"));
    EXPECT_EQ(p->color(), QColor(Qt::darkGreen));
    EXPECT_EQ(p->count(), 0);
    for (SeriesStyle st : {SeriesStyle::Area, SeriesStyle::FastLine, SeriesStyle::Bar})
        c.addSeries(st)->add(1);
    EXPECT_FALSE(c.toImage(QSize(200, 150)).isNull());
    c.removeSeries(0);
    // Two series plus three added make five; removing one leaves four.
    EXPECT_EQ(c.seriesCount(), 4);
    c.removeAllSeries();
    EXPECT_EQ(c.seriesCount(), 0);
}

TEST(Chart, EmptySeriesDrawNothing)
{
    Chart c;
    c.setLegendVisible(false);
    c.setAxisRange(ChartAxis::Left, 2, 10);
    c.setAxisRange(ChartAxis::Bottom, 0, 10);
    for (SeriesStyle st : {SeriesStyle::Line, SeriesStyle::Area, SeriesStyle::Line, SeriesStyle::Point})
        c.addSeries(st)->setColor(Qt::red);
    c.toImage(QSize(200, 150));
    // The style is changed after a first rendering, with every series still empty.
    c.changeSeriesStyle(0, SeriesStyle::Bar); // as the chart dialog does
    const QImage img = c.toImage(QSize(200, 150));
    int coloured = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            coloured += img.pixelColor(x, y).hsvSaturation() > 80;
    EXPECT_EQ(coloured, 0);
}

TEST(Chart, PicturesAndTheirNames)
{
    // The .wmf and .emf extensions are replaced by .svg regardless of case, and a name without an
    // extension gets .svg appended.
    EXPECT_EQ(Chart::vectorFileName(QStringLiteral("a.wmf")), QStringLiteral("a.svg"));
    EXPECT_EQ(Chart::vectorFileName(QStringLiteral("a.EMF")), QStringLiteral("a.svg"));
    EXPECT_EQ(Chart::vectorFileName(QStringLiteral("a.svg")), QStringLiteral("a.svg"));
    EXPECT_EQ(Chart::vectorFileName(QStringLiteral("trend")), QStringLiteral("trend.svg"));

    QTemporaryDir dir;
    Chart c;
    c.addSeries()->add(1);
    QString err;
    ASSERT_TRUE(c.saveBitmap(dir.filePath(QStringLiteral("p.bmp")), &err)) << qPrintable(err);
    // The saved bitmap must load back as a valid image.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("p.bmp"))).format() != QImage::Format_Invalid, true);
    ASSERT_TRUE(c.saveSvg(dir.filePath(QStringLiteral("p.svg")), &err)) << qPrintable(err);
    QFile svg(dir.filePath(QStringLiteral("p.svg")));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));
    // A folder that does not exist: refused with a message, nothing written.
    EXPECT_FALSE(c.saveJpeg(dir.filePath(QStringLiteral("no/such/p.jpg")), 95, &err));
    EXPECT_FALSE(err.isEmpty());
}

TEST(Chart, TimeAxisShowsItsLabelsWhenTheDataComeAfterTheFirstLayout)
{
    // The archive window's chart is laid out when the window is made, long
    // before a day's points arrive.
    Chart c;
    c.setLegendVisible(false);
    c.setDateTimeAxis(QStringLiteral("HH:mm:ss"));
    kvx::ChartSeries* s = c.addSeries(SeriesStyle::FastLine);
    c.resize(600, 300);
    QCoreApplication::processEvents();
    const double day = 46000; // a day, as days since 30.12.1899
    for (int i = 0; i <= 720; ++i)
        s->addXY(day + i / 1440.0, i % 60);
    const QImage img = c.toImage(QSize(600, 300));
    const QRectF plot = c.qtChart()->plotArea();
    const int below = int(plot.bottom()) + 4;
    // Time labels along the whole bottom axis: at its start, middle and end.
    for (double at : {0.0, 0.5, 1.0}) {
        const int x = int(plot.left() + at * plot.width());
        EXPECT_TRUE(darkIn(img, QRect(x - 25, below, 50, 16))) << at;
    }
}
