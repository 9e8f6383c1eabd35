#include "FakeSchemeHost.h"

#include <AlarmListItem.h>
#include <TForm1.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>
#include <memory>

using namespace scheme;

namespace {

const QColor Green(20, 235, 20), Blue(0, 0, 255), Red(255, 0, 0), Face(240, 240, 240);
const QColor OffColour(200, 100, 0), OnColour(0, 100, 200), GridColour(190, 200, 240);

QImage solid(const QColor& c)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A scheme holding every drawn element type in its states.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = std::make_unique<TForm1>(&host);
        m = &w->model();
        ASSERT_GE(w->Image1->canvas().width(), 800);
        ASSERT_GE(w->Image1->canvas().height(), 600);
        m->gridVisible = true;
        m->wireCount = 3;
        add(Kind::Node, 1, 20, 20, 32, 32, 1);                        // 1
        add(Kind::BusBar, 2, 50, 20, 170, 40, 2);                     // 2 horizontal bar
        m->setMatrix(2, 1, 1); m->setMatrix(2, 2, 1); m->setMatrix(2, 3, 2);
        add(Kind::Breaker, 1, 200, 20, 240, 50, 3, 1);                // 3 closed
        add(Kind::Breaker, 1, 260, 20, 300, 50, 3, 0);                // 4 open
        add(Kind::Disconnector, 1, 320, 20, 375, 50, 1, 1);           // 5 closed
        add(Kind::Disconnector, 1, 390, 20, 445, 50, 1, 0);           // 6 open
        picture(20, 80, 0, false);                                    // 7 off
        picture(80, 80, 1, false);                                    // 8 on
        picture(140, 80, 2, false);                                   // 9 invalid state
        picture(500, 80, 1, true);                                    // 10 bad quality
        add(Kind::Picture, 1, 200, 80, 240, 120, 1);                  // 11 no pictures
        add(Kind::Load25, 1, 260, 80, 290, 95, 3);                    // 12
        add(Kind::CrossedRect, 1, 320, 80, 360, 100, 2);              // 13
        ret& t = add(Kind::Transformer2, 1, 400, 80, 460, 120, 0);    // 14
        t.stateLine = 1;
        t.sourceKind = 3;
        add(Kind::PlugContact, 1, 20, 145, 30, 155, 1);               // 15, terminal 1 at (20,150)
        add(15, 1, 100, 140, 130, 160, 3, 1);                       // 16 symbol without a picture
        add(Kind::WithdrawableBreaker, 1, 160, 140, 240, 170, 2, 1);  // 17
        retprov& r = m->wire(1);
        r.used = 1;
        r.isLine = true;
        r.fromElement = 1;
        r.toElement = 2;
        r.x1 = 26; r.y1 = 60; r.x2 = 100; r.y3 = 60; r.x4 = 100; r.y5 = 60; r.x6 = 100; r.y7 = 60;
    }

    ret& add(int kind, int orientation, int x1, int y1, int x2, int y2, int colourState, int state = 0)
    {
        const int n = m->allocateElementSlot();
        ret& e = m->element(n);
        e.kind = kind;
        e.orientation = orientation;
        e.x1 = x1; e.y1 = y1; e.x2 = x2; e.y2 = y2;
        e.pin1X = x1; e.pin2X = x2;
        e.pin1Y = e.pin2Y = y1 + (y2 - y1) / 2;
        e.colourState = colourState;
        e.state = state;
        return e;
    }

    void picture(int x, int y, int state, bool bad)
    {
        ret& e = add(Kind::Picture, 1, x, y, x + 40, y + 40, 1, state);
        e.pictureNo = m->allocatePictureSlot();
        e.pictureOn = QStringLiteral("on.png");
        e.pictureOff = QStringLiteral("off.png");
        e.badQuality = bad;
        w->pictures().on[e.pictureNo] = solid(OnColour);
        w->pictures().off[e.pictureNo] = solid(OffColour);
    }

    QColor px(int x, int y) const { return w->Image1->canvas().pixelColor(x, y); }
    // The colour at or right beside a point (thin lines may fall a pixel aside).
    bool near(int x, int y, const QColor& c, int radius = 1) const
    {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (px(x + dx, y + dy) == c)
                    return true;
        return false;
    }
    int z(double c) const { return int(std::nearbyint(c * m->zoomPercent / 100.0)); }

    void checkZoomedDrawing()
    {
        // Background and grid (the grid is never zoomed).
        EXPECT_EQ(px(700, 590), Face);
        bool gridSeen = false;
        for (int y = 300; y < 306; ++y)
            gridSeen = gridSeen || px(720, y) == GridColour;
        EXPECT_TRUE(gridSeen);
        EXPECT_EQ(px(721, 303), Face);
        // Node, bus bar with three hollow circles, the wire in the node's colour.
        EXPECT_EQ(px(z(26), z(26)), Green);
        EXPECT_EQ(px(z(70), z(30)), Face);
        EXPECT_EQ(px(z(110), z(30)), Face);
        EXPECT_EQ(px(z(150), z(30)), Face);
        EXPECT_EQ(px(z(90), z(30)), Blue);
        EXPECT_EQ(px(z(130), z(30)), Blue);
        EXPECT_TRUE(near(z(60), z(60), Green));
        // Breakers: a solid block when closed; hollow with the bar across the line when open.
        EXPECT_EQ(px(z(220), z(29)), Red);
        EXPECT_EQ(px(z(206), z(44)), Red);
        EXPECT_TRUE(near(z(280), z(30), Red));
        EXPECT_EQ(px(z(266), z(35)), Face);
        EXPECT_EQ(px(z(292), z(44)), Face);
        // Disconnectors: blade along the line when closed, raised when open.
        EXPECT_TRUE(near(z(350), z(35), Green));
        EXPECT_EQ(px(z(420), z(35)), Face);
        EXPECT_TRUE(near(z(419.5), z(27.6), Green));
        // Pictures by state.
        EXPECT_EQ(px(z(40), z(100)), OffColour);
        EXPECT_EQ(px(z(100), z(100)), OnColour);
        // Load, lengthwise rectangle, transformer windings, contact, symbol, withdrawable breaker.
        EXPECT_EQ(px(z(280), z(87)), Red);
        EXPECT_TRUE(near(z(340), z(90), Blue));
        EXPECT_EQ(px(z(340), z(85)), Face);
        EXPECT_TRUE(near(z(400), z(100), Green));
        EXPECT_TRUE(near(z(460) - 1, z(100), Red, 2));
        EXPECT_TRUE(near(z(23), z(150), Green));
        EXPECT_TRUE(near(z(115), z(150), Red));
        EXPECT_TRUE(near(z(200), z(155), Blue));
        EXPECT_TRUE(near(z(172), z(155), Blue));
    }

    FakeSchemeHost host;
    std::unique_ptr<TForm1> w;
    SchemeModel* m = nullptr;
};

} // namespace

TEST_F(RenderTest, EveryElementAtZoom100)
{
    w->DrawScheme();
    EXPECT_EQ(m->zoomPercent, 100);
    checkZoomedDrawing();
    // Crossed out (invalid state) and frame without pictures are drawn unzoomed.
    EXPECT_EQ(px(160, 100), Red);
    EXPECT_EQ(px(145, 100), Face);
    EXPECT_EQ(px(200, 100), QColor(Qt::black));
    // Bad quality: the state is not known; its two pictures differ everywhere.
    EXPECT_EQ(px(520, 100), scheme::unknownStateColour());
}

// A drawn element whose state is not known ("???", "??") keeps its state but
// is drawn neither as on nor as off: a breaker as a hollow box in the
// unknown colour, a picture with the pixels in which its two pictures
// differ in that colour.
TEST_F(RenderTest, AnUnknownStateIsDrawnInTheUnknownColour)
{
    const QColor unknown = scheme::unknownStateColour();
    ret& closed = m->element(3); // the closed red breaker
    ret& pic = m->element(8);    // the "on" picture
    // Pictures that differ in their left half only.
    QImage on = solid(OnColour), off = solid(OnColour);
    for (int y = 0; y < off.height(); ++y)
        for (int x = 0; x < off.width() / 2; ++x)
            off.setPixelColor(x, y, OffColour);
    w->pictures().on[pic.pictureNo] = on;
    w->pictures().off[pic.pictureNo] = off;
    for (const char* value : {"???", "??"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(m->setStateByText(3, QString::fromLatin1(value)));
        ASSERT_TRUE(m->setStateByText(8, QString::fromLatin1(value)));
        EXPECT_EQ(closed.state, 1);
        w->DrawScheme();
        EXPECT_EQ(px(206, 44), Face) << "not the closed breaker's solid block";
        EXPECT_TRUE(near(200, 35, unknown)) << "its outline";
        EXPECT_EQ(px(85, 100), unknown);
        EXPECT_EQ(px(115, 100), OnColour);
    }
    ASSERT_TRUE(m->setStateByText(3, QStringLiteral("1")));
    ASSERT_TRUE(m->setStateByText(8, QStringLiteral("True")));
    w->DrawScheme();
    EXPECT_EQ(px(220, 29), Red);
    EXPECT_EQ(px(85, 100), OnColour);
}

TEST_F(RenderTest, EveryElementAtZoom150)
{
    host.zoom = QStringLiteral("150");
    w->DrawScheme();
    EXPECT_EQ(m->zoomPercent, 150);
    checkZoomedDrawing();
    EXPECT_EQ(px(160, 100), Red);
    EXPECT_EQ(px(200, 100), QColor(Qt::black));
}

TEST_F(RenderTest, EmptyZoomBoxPaintsAtZoom100)
{
    host.zoom.clear();
    w->DrawScheme();
    EXPECT_EQ(m->zoomPercent, 100);
    EXPECT_EQ(px(26, 26), Green);
}

TEST_F(RenderTest, SelectionMarksInEditModeOnly)
{
    m->selectedElement = 8;
    m->selectedWire = 1;
    w->DrawScheme();
    EXPECT_EQ(px(81, 81), QColor(0, 255, 0));        // corner square of the selected element
    EXPECT_EQ(px(27, 61), QColor(123, 240, 208));    // point square of the selected wire
    host.run = true;
    m->itemCount = 1;
    w->DrawScheme();
    EXPECT_EQ(px(81, 81), OnColour);
}

TEST_F(RenderTest, RunModeWithoutItemsAndPendingAutorunDoNotPaint)
{
    host.run = true;
    m->itemCount = 0;
    w->Image1->canvas().fill(Qt::magenta);
    w->DrawScheme();
    EXPECT_EQ(px(26, 26), QColor(Qt::magenta));
    host.run = false;
    host.autorun = true;
    w->DrawScheme();
    EXPECT_EQ(px(26, 26), QColor(Qt::magenta));
    host.autorun = false;
    w->DrawScheme();
    EXPECT_EQ(px(26, 26), Green);
}

TEST_F(RenderTest, BusBarWithoutWiresHasNoCircles)
{
    for (int c = 1; c <= 3; ++c)
        m->setMatrix(2, c, 0);
    w->DrawScheme();
    EXPECT_EQ(px(70, 30), Blue);
}

TEST_F(RenderTest, ErasingASymbolFillsItsFrame)
{
    w->DrawScheme();
    EXPECT_TRUE(near(115, 150, Red));
    w->DrawElement(16, 3);
    EXPECT_EQ(px(115, 150), Face);
    EXPECT_EQ(px(100, 140), Face);
}

TEST(AlarmListItem, TextAndColours)
{
    AlarmListEntry e;
    e.raisedAt = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
    e.priority = 2;
    e.message = QStringLiteral("Авария");
    EXPECT_EQ(alarmListItemText(e), QStringLiteral("05-03-24 07:08:09") + QString(16, ' ') + "2" + QString(11, ' ')
                                        + QStringLiteral("Авария"));
    e.bold = 1;
    EXPECT_EQ(alarmListItemText(e), QStringLiteral("05-03-24 07:08:09") + QString(8, ' ') + "2" + QString(8, ' ')
                                        + QStringLiteral("Авария"));
    e.useStyle = 1;
    e.backColor = Colour::rgb(255, 255, 0);
    e.fontColor = Colour::rgb(0, 0, 255);
    QImage img(600, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    drawAlarmListItem(p, QRect(0, 0, 600, 20), e, QFont(), Qt::black);
    p.end();
    EXPECT_EQ(img.pixelColor(599, 10), QColor(255, 255, 0));
    bool textSeen = false;
    for (int x = 0; x < 200 && !textSeen; ++x)
        for (int y = 0; y < 20 && !textSeen; ++y)
            textSeen = img.pixelColor(x, y).blue() > 200 && img.pixelColor(x, y).red() < 100;
    EXPECT_TRUE(textSeen);
}

namespace {

// How much Qt's worker threads have been woken so far: the number of them
// plus the times each one has slept.
long long workerWakeups()
{
    long long n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Thread (pooled)"))
            continue;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                n += 1 + line.mid(24).trimmed().toLongLong();
    }
    return n;
}

} // namespace

// Instruments over the scheme repaint the picture beneath them, often two or
// three at once: the picture comes back as it is, on the painting thread alone.
TEST_F(RenderTest, RepaintUnderSeveralInstrumentsShowsThePictureWithoutWorkers)
{
    w->DrawScheme();
    const QImage& canvas = w->Image1->canvas();
    QImage shown(canvas.size(), QImage::Format_RGB32);
    shown.fill(Qt::magenta);
    const QRegion dirty = QRegion(10, 10, 300, 400) + QRegion(400, 100, 250, 450) + QRegion(700, 5, 90, 590);
    ASSERT_EQ(w->Image1->size(), canvas.size());
    const long long before = workerWakeups();
    // The region's corner lands at the offset given.
    w->Image1->render(&shown, dirty.boundingRect().topLeft(), dirty, QWidget::DrawChildren);
    EXPECT_EQ(workerWakeups(), before);
    for (const QRect& r : dirty)
        for (int y = r.top(); y <= r.bottom(); y += 7)
            for (int x = r.left(); x <= r.right(); x += 5)
                ASSERT_EQ(shown.pixel(x, y), canvas.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(shown.pixelColor(350, 50), QColor(Qt::magenta)); // outside what was asked
}
