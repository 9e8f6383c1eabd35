/*
 * Checks the serial line's timing and settings. First, the response time-out formulas and the
 * settings string are checked against fixed rows. Then a SerialLine is opened on a
 * pseudo-terminal: its read must end in one of three ways (total time-out, silence after bytes, or
 * a completion test), and its writes must reach the other end. Last, an RtuTransport reached
 * through a KORVEX_COMnn environment variable must reapply port settings only when a device's
 * settings differ from the last applied.
 */
#include "ModbusPoller.h"
#include "SerialLine.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

using namespace kvx::modbusmaster;

TEST(SerialTimeouts, FormulasOfTheResponseTimeout)
{
    // Rows with t of 600 or 5000 switch to another form: the third field equals t and the last two
    // are 1000. Below that, the first and last fields follow the baud rate.
    const struct { int baud, t, gsm; SerialTimeouts expect; } cases[] = {
        {9600, 0, -1, {25, 0, 400, 0, 19}},
        {115200, 100, -1, {108, 0, 225, 0, 111}},
        {9600, 600, -1, {0, 0, 600, 1000, 1000}},
        {9600, 5000, -1, {0, 0, 5000, 1000, 1000}},
        {9600, 0, 2000, {0, 0, 2000, 1000, 1000}}, // a slow GSM modem replaces the read constant
        {9600, 0, 300, {25, 0, 400, 0, 19}},       // ...only when it is longer
    };
    for (const auto& c : cases)
        EXPECT_EQ(computeSerialTimeouts(c.baud, c.t, c.gsm), c.expect) << c.baud << " " << c.t;
    // The expected text joins the four settings with no separator between them.
    EXPECT_EQ(serialSettingsText(9600, QStringLiteral("N"), 8, 1), QStringLiteral("baud=9600parity=Ndata=8stop=1"));
}

namespace {
// Opens a master and slave pseudo-terminal pair and closes both in its destructor. The path stays
// empty if openpty fails, and each test checks for that.
struct Pty {
    int master = -1, slave = -1;
    QString path;
    Pty()
    {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};
} // namespace

TEST(SerialLine, ReadEndsOnCompletionIntervalOrTotal)
{
    Pty pty;
    ASSERT_FALSE(pty.path.isEmpty());
    SerialLine line;
    ASSERT_TRUE(line.open(pty.path));
    ASSERT_TRUE(line.configure(9600, QStringLiteral("E"), 8, 1));
    QString error;
    // An unsupported baud rate and an unknown parity letter must both be refused. The line is then
    // put back to N so the reads below run with a valid setting.
    EXPECT_FALSE(line.configure(12345, QStringLiteral("N"), 8, 1, &error));
    EXPECT_FALSE(line.configure(9600, QStringLiteral("X"), 8, 1, &error));
    line.configure(9600, QStringLiteral("N"), 8, 1);
    // Interval 1 s, total 4 s: each way of ending is told from the others
    // by a margin of a second, so a busy machine does not blur them.
    line.setTimeouts({1000, 0, 4000, 0, 100});

    // nothing comes: the total time-out ends the read
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(line.read(2048).isEmpty());
    // The total time-out is 4 s, so an empty read must take close to that. The 500 ms of slack
    // allows for timer jitter.
    EXPECT_GE(t.elapsed(), 3500);

    // bytes then silence: the interval ends it
    ASSERT_EQ(::write(pty.master, "abc", 3), 3);
    t.restart();
    EXPECT_EQ(line.read(2048), QByteArray("abc"));
    EXPECT_LT(t.elapsed(), 3000);

    // the completion test ends it at once, before the interval
    ASSERT_EQ(::write(pty.master, "wxyz", 4), 4);
    t.restart();
    // The completion test returns true at four bytes, so the read ends well inside the one-second
    // interval.
    EXPECT_EQ(line.read(2048, [](const QByteArray& b) { return b.size() >= 4; }), QByteArray("wxyz"));
    EXPECT_LT(t.elapsed(), 900);

    EXPECT_TRUE(line.write("hello"));
    QByteArray got;
    QElapsedTimer deadline;
    deadline.start();
    // The master's end is read directly, retrying every 5 ms until all five bytes arrive or 10 s
    // pass.
    while (got.size() < 5 && deadline.elapsed() < 10000) {
        char buf[16] = {};
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n > 0)
            got.append(buf, int(n));
        else
            usleep(5000);
    }
    EXPECT_EQ(got, QByteArray("hello"));
}

TEST(SerialLine, SettingsAreAppliedOnlyWhenTheyChange)
{
    Pty pty;
    ASSERT_FALSE(pty.path.isEmpty());
    // The variable maps the COM61 name onto the pseudo-terminal's path.
    qputenv("KORVEX_COM61", pty.path.toLocal8Bit());
    RtuTransport transport(QStringLiteral("\\\\.\\COM61"), 1, [] { return false; });
    TModBus_dev a, b, c;
    a.baudRate = b.baudRate = 9600;
    c.baudRate = 19200;
    QString error;
    ASSERT_TRUE(transport.prepare(a, &error)) << error.toStdString();
    ASSERT_TRUE(transport.prepare(b, &error));
    // a and b share the same settings, so the port is set up only once. c differs, which makes a
    // second setup. Returning to a makes a third, because the comparison is with the last settings
    // applied.
    EXPECT_EQ(transport.setupCount(), 1);
    ASSERT_TRUE(transport.prepare(c, &error));
    EXPECT_EQ(transport.setupCount(), 2);
    ASSERT_TRUE(transport.prepare(a, &error));
    EXPECT_EQ(transport.setupCount(), 3);
    // Only the baud rate was set on a, yet the applied text shows parity E, 8 data bits and 1 stop
    // bit.
    EXPECT_EQ(transport.appliedSettings(), QStringLiteral("baud=9600parity=Edata=8stop=1"));

    RtuTransport missing(QStringLiteral("\\\\.\\COM62"), 2, [] { return false; });
    qputenv("KORVEX_COM62", "/nonexistent/tty");
    // The variable is set after the transport is built and before prepare. A path that does not
    // exist must make prepare fail and fill in the error.
    EXPECT_FALSE(missing.prepare(a, &error));
    EXPECT_FALSE(error.isEmpty());
    // Both variables are cleared so that later tests do not see them.
    qunsetenv("KORVEX_COM61");
    qunsetenv("KORVEX_COM62");
}
