// Teskar's window, offscreen, polling a libmodbus RTU slave over a socat
// pseudo-terminal.
#include "Dialogs.h"
#include "SerialPeer.h"
#include "WaitFor.h"
#include "TForm1.h"
#include "TForm2.h"
#include "ThreadModB.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <fcntl.h>
#include <unistd.h>

using namespace kvx::monitor;
using namespace kvx::monitor::test;

namespace {

QString textOf(QWidget& form, const QString& name)
{
    auto* l = form.findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<missing %1>").arg(name);
}

QColor fillOf(QWidget& form, const QString& name)
{
    auto* w = form.findChild<QWidget*>(name);
    return w ? w->property("fill").value<QColor>() : QColor();
}

QColor pixelAt(QWidget& form, const QImage& img, const QString& name)
{
    auto* w = form.findChild<QWidget*>(name);
    const QPoint p = w->mapTo(&form, w->rect().center());
    const qreal dpr = img.devicePixelRatio();
    return img.pixelColor(int(p.x() * dpr), int(p.y() * dpr));
}

class MonitorWindow : public SerialPeerTest {
protected:
    // The window starts on "Com1:".
    void startPeer(const char* mode) { SerialPeerTest::startPeer(mode, 1, "KORVEX_COM1"); }
};

} // namespace

TEST_F(MonitorWindow, ShowsPolledValuesAndGrabsThem)
{
    startPeer("ok");
    TForm1 form;
    form.show();
    ASSERT_TRUE(waitFor([&] { return textOf(form, "StaticText2") == "1007" && textOf(form, "Label901") == "00001"
                                   && textOf(form, "Label126") == "10001"; },
                        10000))
        << textOf(form, "Label311").toStdString();

    EXPECT_EQ(textOf(form, "StaticText1"), "1000");
    EXPECT_EQ(textOf(form, "StaticText120"), QString::number(1000 + 7 * 119));
    EXPECT_EQ(textOf(form, "StaticText121"), " ");  // beyond the 120 registers polled
    EXPECT_EQ(fillOf(form, "StaticText121"), colorUnused());
    EXPECT_EQ(textOf(form, "Label1"), "40001");
    EXPECT_EQ(textOf(form, "Label1020"), "00120");
    EXPECT_EQ(fillOf(form, "Shape1"), colorOn());    // coil 1 (address 0) is on
    EXPECT_EQ(fillOf(form, "Shape2"), colorOff());
    EXPECT_EQ(fillOf(form, "Shape121"), colorOff()); // input 1 (address 0) is off
    EXPECT_EQ(fillOf(form, "Shape122"), colorOn());
    EXPECT_EQ(fillOf(form, "Shape1000"), colorOn());
    EXPECT_EQ(textOf(form, "Label311").trimmed(), "");

    // Another number format shows the same registers at once.
    form.findChild<QRadioButton*>("RBINT32")->click();
    EXPECT_EQ(textOf(form, "StaticText1"), QString::number(1007 * 65536 + 1000));
    EXPECT_EQ(textOf(form, "StaticText2"), "");
    form.findChild<QRadioButton*>("RBUINT16")->click();
    EXPECT_EQ(textOf(form, "StaticText1"), "1000");

    // The grab shows the window with its values: not blank, cells and lamps coloured.
    const QImage img = form.grab().toImage();
    ASSERT_FALSE(img.isNull());
    if (qEnvironmentVariableIsSet("KORVEX_SAVE_GRAB"))
        img.save(qEnvironmentVariable("KORVEX_SAVE_GRAB"));
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7)
            colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 5u);
    EXPECT_EQ(pixelAt(form, img, "Shape1"), colorOn());
    EXPECT_EQ(pixelAt(form, img, "Shape2"), colorOff());
    // A register cell in use has the tooltip background behind its digits.
    const QColor inUse = form.palette().color(QPalette::ToolTipBase);
    auto* cell = form.findChild<QLabel*>("StaticText1");
    const QPoint corner = cell->mapTo(&form, QPoint(3, 3));
    const qreal dpr = img.devicePixelRatio();
    EXPECT_EQ(img.pixelColor(int(corner.x() * dpr), int(corner.y() * dpr)), inUse);
    EXPECT_EQ(fillOf(form, "StaticText1"), inUse);
}

TEST_F(MonitorWindow, WritesGoThroughTheThreadAndOutOfRangeIsRefused)
{
    startPeer("ok");
    kvx::ScopedDialogs dialogs;
    TForm1 form;
    form.show();
    ASSERT_TRUE(waitFor([&] { return textOf(form, "StaticText1") == "1000"; }, 10000));

    auto* value = form.findChild<QLineEdit*>("E_Write_4xxxx");
    auto* button1 = form.findChild<QPushButton*>("Button1");
    value->clear();
    QTest::keyClicks(value, "1,5x");
    EXPECT_EQ(value->text(), "1.5");  // "," becomes ".", letters are dropped

    // Out of range for UINT16: refused with a message, nothing sent.
    value->setText("70000");
    button1->click();
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains("UINT16"));
    value->setText("1.5");
    button1->click();
    EXPECT_EQ(dialogs.fake.asked.size(), 2);
    QTest::qWait(300);
    EXPECT_FALSE(peer.output().contains("REG"));

    value->setText("1234");
    button1->click();
    EXPECT_TRUE(peer.waitForLine("REG 0 1234", 5000)) << peer.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return textOf(form, "StaticText1") == "1234"; }, 5000));

    // Coil 10 off.
    form.findChild<QCheckBox*>("CheckBox4")->setChecked(false);
    form.findChild<QPushButton*>("Button2")->click();
    EXPECT_TRUE(peer.waitForLine("COIL 9 0", 5000));
    EXPECT_TRUE(waitFor([&] { return fillOf(form, "Shape10") == colorOff(); }, 5000));
    EXPECT_EQ(dialogs.fake.asked.size(), 2);
}

TEST_F(MonitorWindow, SpoiledCrcShowsNoValues)
{
    startPeer("badcrc");
    TForm1 form;
    form.show();
    ASSERT_TRUE(waitFor([&] { return textOf(form, "Label311").contains(QStringLiteral("Ошибка контрольной суммы")); },
                        10000))
        << textOf(form, "Label311").toStdString();
    QTest::qWait(300);
    EXPECT_EQ(textOf(form, "StaticText1"), " ");
    EXPECT_EQ(textOf(form, "Label901"), "   ");
    EXPECT_EQ(fillOf(form, "Shape1"), colorUnused());
    EXPECT_EQ(fillOf(form, "Shape1000"), colorError());
    EXPECT_TRUE(textOf(form, "LabelCounters").contains(QStringLiteral("ошибок")));
}

// On a screen smaller than the window's own size the window is cut to the
// screen and starts at its top left corner, its settings in view.
TEST(MonitorWindowPlacement, StartsInsideTheScreen)
{
    qputenv("KORVEX_COM1", "/nonexistent/port");
    TForm1 form;
    ASSERT_NE(form.screen(), nullptr);
    const QRect free = form.screen()->availableGeometry();
    EXPECT_GE(form.x(), free.left());
    EXPECT_GE(form.y(), free.top());
    EXPECT_LE(form.width(), qMax(free.width(), form.minimumWidth()));
    EXPECT_LE(form.height(), qMax(free.height(), form.minimumHeight()));
    qunsetenv("KORVEX_COM1");
}

// The whole window, write panels included, works on a 1280x800 control-room
// screen: what does not fit scrolls instead of falling off the screen.
TEST(MonitorWindowPlacement, FitsASmallScreen)
{
    qputenv("KORVEX_COM1", "/nonexistent/port");
    TForm1 form;
    const QSize least = form.minimumSizeHint();
    EXPECT_LE(least.width(), 1280);
    EXPECT_LE(least.height(), 760);
    form.resize(1280, 760);
    form.show();
    auto* write = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* panels = form.findChild<QScrollArea*>(QStringLiteral("LeftPanels"));
    ASSERT_TRUE(write && panels);
    panels->ensureWidgetVisible(write);
    const QRect shown = QRect(write->mapTo(&form, QPoint(0, 0)), write->size());
    EXPECT_TRUE(form.rect().contains(shown)) << shown.y() << " " << form.height();
    qunsetenv("KORVEX_COM1");
}

// COM1 on a line where nobody answers; the far end only swallows what is
// sent, and tells whether a request came.
struct SilentLine {
    QTemporaryDir dir;
    SocatPair pair;
    int far = -1;
    bool start()
    {
        if (!pair.start(dir.path()))
            return false;
        qputenv("KORVEX_COM1", pair.b.toLocal8Bit());
        far = ::open(pair.a.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        return far >= 0;
    }
    bool requestArrived() const
    {
        char buf[256];
        bool any = false;
        while (::read(far, buf, sizeof buf) > 0)
            any = true;
        return any;
    }
    ~SilentLine()
    {
        if (far >= 0)
            ::close(far);
        qunsetenv("KORVEX_COM1");
    }
};

// The window's COM1 on a silent line.
class MonitorWindowClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SerialPeer::available())
            GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(line.start());
    }
    SilentLine line;
    std::function<bool()> requestArrived = [this] { return line.requestArrived(); };
};

// Closing the window while the thread waits out the longest reply time-out
// on a line where nobody answers takes well under a second.
TEST_F(MonitorWindowClose, ClosingCutsALongReplyWaitShort)
{

    auto* form = new TForm1;
    auto* thread = form->findChild<ThreadModB*>();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(waitFor(requestArrived, 10000)) << "the window polls the line";
    int done = 0;
    QObject::connect(thread, &ThreadModB::exchangeDone, form, [&done] { ++done; });
    form->findChild<QSpinBox*>(QStringLiteral("Timeout_ms"))->setValue(MaxTimeoutMs);
    // The block under way ends with the old time-out; the next one, begun
    // right after it, waits the new one.
    ASSERT_TRUE(waitFor([&] { return done > 0; }, 10000));

    QElapsedTimer closing;
    closing.start();
    form->close();
    delete form;
    EXPECT_LT(closing.elapsed(), 1000);
}

// Teskar as its main starts it (the splash, then the window, the line
// polled from the start): closing the window through the window system
// while a reply of the longest time-out is awaited ends the program's loop,
// and the window is gone, well under a second later.
TEST_F(MonitorWindowClose, ClosingTheProgramsWindowEndsItAtOnce)
{

    QElapsedTimer closing;
    {
        QPointer<kvx::monitor::TForm2> splash = new kvx::monitor::TForm2;
        splash->show();
        TForm1 form;
        form.show();
        splash->raise();
        ASSERT_TRUE(waitFor(requestArrived, 10000)) << "the window polls the line";
        auto* thread = form.findChild<ThreadModB*>();
        ASSERT_NE(thread, nullptr);
        int done = 0;
        QObject::connect(thread, &ThreadModB::exchangeDone, &form, [&done] { ++done; });
        form.findChild<QSpinBox*>(QStringLiteral("Timeout_ms"))->setValue(MaxTimeoutMs);
        ASSERT_TRUE(waitFor([&] { return done > 0 && !splash; }, 10000)) << "the splash closes by itself";
        ASSERT_TRUE(waitFor(requestArrived, 10000)) << "a request under way, its reply awaited";
        ASSERT_NE(form.windowHandle(), nullptr);
        QTimer::singleShot(0, &form, [&] {
            closing.start();
            form.windowHandle()->close(); // as the window's close button does
        });
        QTimer::singleShot(20000, qApp, &QCoreApplication::quit); // bounded
        QApplication::exec(); // ends with the last window
        EXPECT_TRUE(closing.isValid());
        EXPECT_FALSE(form.isVisible());
    } // the window goes as main's does, after the loop
    EXPECT_LT(closing.elapsed(), 1000);
}
