// The Modbus RTU and TCP slave over the change operation's images, against
// masters we did not write: libmodbus, pymodbus and mbpoll on 127.0.0.1 and
// on a socat pseudo-terminal; the replies checked by Wireshark's Modbus/TCP
// dissector; malformed requests over both transports.
#include "ModbusFrame.h"
#include "ModbusRtuSlave.h"
#include "ModbusSlave.h"
#include "ModbusTcpSlave.h"
#include "PeerProcess.h"
#include "SerialLine.h"
#include "core/ChangePipeline.h"
#include "core/Runtime.h"
#include "core/SlaveMapping.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <modbus.h>
#include <chrono>
#include <thread>

using namespace kvx::modbusslave;
namespace mb = kvx::modbus;

namespace {

// Parses hex text with spaces between bytes, so frames in the tests can be written as they appear
// on the wire.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
// Spaced hex text. Comparing these strings shows both frames readably when a check fails.
std::string show(const QByteArray& b) { return b.toHex(' ').toStdString(); }

// Runs `work` on a thread while this thread's event loop serves the slave.
template <class F>
bool onThread(F work, int ms = 20000)
{
    // The worker runs blocking master calls while waitFor keeps this thread's event loop turning,
    // so the slave, served on this thread, can answer them. On one thread the master would wait
    // for a slave that never gets to read.
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    const bool ok = waitFor([&] { return done.load(); }, ms);
    // join waits for the work whether or not it ended within ms. The result tells only whether it
    // did.
    t.join();
    return ok;
}

// True when the program is found on PATH. Tests needing an absent tool skip.
bool tool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Runs a peer program to its end while the slave is served; its output lines.
QStringList runPeer(const QString& program, const QStringList& args, int ms = 20000)
{
    PeerProcess p;
    // A program that cannot start yields the single line ERROR start, which no expected line
    // matches.
    if (!p.start(program, args))
        return {QStringLiteral("ERROR start")};
    waitFor([&] { return !p.running(); }, ms);
    QStringList lines = p.lines();
    // A peer still running after ms gets ERROR timeout appended, so the failure output shows why
    // its lines are short.
    if (p.running())
        lines << QStringLiteral("ERROR timeout");
    const QString err = p.errors().trimmed();
    // Anything printed on standard error is kept as one STDERR line for the failure output.
    if (!err.isEmpty())
        lines << QStringLiteral("STDERR ") + err;
    return lines;
}

// mbpoll's "[100]: 	0x1170" lines as "100=0x1170".
QStringList mbpollValues(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines) {
        if (!l.startsWith(QLatin1Char('[')))
            continue;
        // For "[100]: \t0x1170", close is 4. mid(1, 3) is 100, and mid(6) trimmed is 0x1170. Lines
        // not starting with '[' are dropped.
        const int close = int(l.indexOf(QLatin1Char(']')));
        out << l.mid(1, close - 1) + QLatin1Char('=') + l.mid(close + 2).trimmed();
    }
    return out;
}

// What a master reads after SetUp. Bits print one character each from address 0. Registers from
// 100: 70000 keeps its low 16 bits, 0x1170; 32-bit values put the low word first (0x12345 as 2345
// 0001, 12.5 as 0000 4148); the "16O" zero is 0x8000.
const QStringList kExpectedReads = {
    QStringLiteral("coils8 10010010"),
    QStringLiteral("coils10 1001001001"),
    QStringLiteral("inputs 0110000010"),
    // UINT16 70000, INT16 -2, UINT32 0x12345, "16O" 0, FLOAT32 12.5, INT32 -2
    QStringLiteral("regs 1170 FFFE 2345 0001 8000 0000 4148 FFFE FFFF"),
    QStringLiteral("input_regs 1170 FFFE"),
};

class SlaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slave answers as unit 1.
        rt.pipeline().SlaveUnitAddress = 1;
        // The texts given to C0 to C9 in turn. "True", "1" and "-1" all read as an on coil, giving
        // 1001001001.
        const char* coilOn[] = {"True", "0", "0", "1", "0", "0", "-1", "0", "0", "True"};
        for (int i = 0; i < 10; ++i) {
            add(QStringLiteral("C%1").arg(i), QString());
            coils(QStringLiteral("C%1").arg(i), i);
        }
        for (int i = 0; i < 10; ++i) {
            add(QStringLiteral("D%1").arg(i), QString());
            inputs(QStringLiteral("D%1").arg(i), i);
        }
        // Each entry has a name, an address in the register table, and a data type: 0 UINT16, 1
        // INT16, 2 UINT32, 3 INT32, 4 "16O", 5 FLOAT32, as kExpectedReads lays them out. U16 to
        // I32 fill 100 to 108; the W entries are targets for masters' writes.
        struct Reg { const char* name; int address; int type; };
        const Reg regs[] = {{"U16", 100, 0}, {"I16", 101, 1}, {"U32", 102, 2}, {"O16", 104, 4}, {"F32", 105, 5},
                            {"I32", 107, 3}, {"W1", 10, 0},   {"W2", 11, 0},   {"WF", 12, 5},   {"WI16", 20, 1},
                            {"WO16", 21, 4}, {"W32", 50, 2},  {"Both", 40, 0}};
        // 32-bit types take two addresses: U32 at 102 also covers 103, F32 at 105 covers 106, and
        // I32 at 107 covers 108.
        for (const Reg& r : regs) {
            add(QString::fromLatin1(r.name), QString());
            rt.SlaveSettings.Registers.append({QString::fromLatin1(r.name), r.address, 0, r.type});
        }
        add(QStringLiteral("WC"), QString());
        coils(QStringLiteral("WC"), 30);
        // Both is a register at 40 and also a coil at 40.
        // ChangeOperationFillsTheImagesAMasterReads checks which table serves it.
        coils(QStringLiteral("Both"), 40);
        // Mapping follows every table entry. The values set afterwards are what the reads find in
        // the images.
        MapSlaveVariables(rt.vars(), rt.SlaveSettings);

        for (int i = 0; i < 10; ++i)
            set(QStringLiteral("C%1").arg(i), QString::fromLatin1(coilOn[i]));
        for (int i = 0; i < 10; ++i)
            set(QStringLiteral("D%1").arg(i), (i == 1 || i == 2 || i == 8) ? QStringLiteral("1") : QStringLiteral("0"));
        set(QStringLiteral("U16"), QStringLiteral("70000"));
        set(QStringLiteral("I16"), QStringLiteral("-2"));
        set(QStringLiteral("U32"), QString::number(0x12345));
        set(QStringLiteral("O16"), QStringLiteral("0"));
        set(QStringLiteral("F32"), QStringLiteral("12.5"));
        set(QStringLiteral("I32"), QStringLiteral("-2"));
        for (const char* n : {"W1", "W2", "WF", "WI16", "WO16", "W32"})
            set(QString::fromLatin1(n), QStringLiteral("0"));
        set(QStringLiteral("WC"), QStringLiteral("False"));
        set(QStringLiteral("Both"), QStringLiteral("7"));
        // The slave is built last, over the runtime as filled here.
        slave = std::make_unique<ModbusSlave>(rt);
    }

    void add(const QString& name, const QString& value)
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        // add returns the new variable's index, and anything not above 0 fails the test.
        ASSERT_GT(rt.vars().add(v), 0);
    }
    void coils(const QString& name, int address) { rt.SlaveSettings.Coils.append({name, address, 0, 0}); }
    void inputs(const QString& name, int address) { rt.SlaveSettings.Inputs.append({name, address, 0, 0}); }
    // Goes through SetVariableFromSource, the path that DeviceWritesTest's recorder shows the
    // slave taking for plain variables (W1:=12).
    void set(const QString& name, const QString& value)
    {
        rt.SetVariableFromSource(name, rt.vars().indexOf(name), value);
    }
    QString value(const char* name) const { return rt.vars().at(rt.vars().indexOf(QString::fromLatin1(name))).ValueStr; }

    // A snapshot of the three images and of every variable's value text. Two equal snapshots mean
    // a request changed nothing.
    struct State {
        std::vector<quint8> coils, inputs;
        std::vector<qint32> regs;
        QStringList values;
        bool operator==(const State&) const = default;
    };
    State state()
    {
        State s;
        s.coils = rt.pipeline().Images.CoilImage;
        s.inputs = rt.pipeline().Images.InputImage;
        s.regs = rt.pipeline().Images.RegisterImage;
        // Variables are indexed from 1 to count.
        for (int i = 1; i <= rt.vars().count(); ++i)
            s.values << rt.vars().at(i).ValueStr;
        return s;
    }

    // What a master's session printed (libmodbus: results of the calls;
    // pymodbus: "ok"), and the writes it made.
    void expectSession(const QStringList& lines, bool pymodbus)
    {
        // All of the peer's lines as one text, printed with each failed check.
        const std::string all = lines.join(QLatin1Char('\n')).toStdString();
        QStringList expected = kExpectedReads;
        // libmodbus prints each write call's return value: 1 for one coil or one register, 2 for
        // two registers.
        QStringList writes = {QStringLiteral("write coil_on 1"), QStringLiteral("write int16 1"),
                              QStringLiteral("write two_uint16 2"), QStringLiteral("write float_pair 2")};
        if (pymodbus) {
            ASSERT_TRUE(lines.contains(QStringLiteral("DONE"))) << all;
            // pymodbus gives every bit of the bytes received: one byte, then two.
            expected[0] += QStringLiteral(" 8");
            expected[1] += QStringLiteral(" 16");
            // pymodbus prints ok for a write, so "write coil_on 1" becomes "write coil_on ok".
            for (QString& w : writes)
                w = w.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" ok");
        }
        // exception 2 is the answer to reading two registers at 65535, past the images.
        for (const QString& l : expected + writes + QStringList{QStringLiteral("exception 2")})
            EXPECT_TRUE(lines.contains(l)) << l.toStdString() << "\n" << all;
        expectWritesArrived();
    }

    // The values a master reads, and the writes it makes, as the peers check them.
    void expectWritesArrived()
    {
        // What the session's writes leave: coil 30 on, 0xFFFE at 20 as INT16 -2, 111 and 222 at 10
        // and 11, and 0x41480000 at 12 as 12.5.
        EXPECT_EQ(value("WC"), QStringLiteral("True"));
        EXPECT_EQ(value("WI16"), QStringLiteral("-2"));
        EXPECT_EQ(value("W1"), QStringLiteral("111"));
        EXPECT_EQ(value("W2"), QStringLiteral("222"));
        EXPECT_EQ(value("WF"), QStringLiteral("12.5"));
    }
    void resetWrites()
    {
        for (const char* n : {"W1", "W2", "WF", "WI16"})
            set(QString::fromLatin1(n), QStringLiteral("0"));
        set(QStringLiteral("WC"), QStringLiteral("False"));
    }

    // libmodbus as master over `ctx` (already connected): reads and writes.
    static QStringList libmodbusSession(modbus_t* ctx)
    {
        QStringList out;
        // Room for 16 bits though at most 10 are read. bitText prints the first n as 0 and 1.
        uint8_t bits[16] = {};
        auto bitText = [&](int n) {
            QString s;
            for (int i = 0; i < n; ++i)
                s += bits[i] ? QLatin1Char('1') : QLatin1Char('0');
            return s;
        };
        if (modbus_read_bits(ctx, 0, 8, bits) == 8)
            out << QStringLiteral("coils8 ") + bitText(8);
        if (modbus_read_bits(ctx, 0, 10, bits) == 10)
            out << QStringLiteral("coils10 ") + bitText(10);
        if (modbus_read_input_bits(ctx, 0, 10, bits) == 10)
            out << QStringLiteral("inputs ") + bitText(10);
        uint16_t regs[9] = {};
        // Nine registers from 100: U16, I16, the U32 pair, O16, the F32 pair and the I32 pair.
        if (modbus_read_registers(ctx, 100, 9, regs) == 9) {
            QStringList w;
            // Each word prints as four upper-case hex digits, so 4464 prints as 1170.
            for (uint16_t r : regs)
                w << QStringLiteral("%1").arg(r, 4, 16, QLatin1Char('0')).toUpper();
            out << QStringLiteral("regs ") + w.join(QLatin1Char(' '));
        }
        // The input registers at 100 read the same words as the holding registers there, 1170 and
        // FFFE.
        if (modbus_read_input_registers(ctx, 100, 2, regs) == 2)
            out << QStringLiteral("input_regs ") + QStringLiteral("%1 %2").arg(regs[0], 4, 16, QLatin1Char('0')).arg(regs[1], 4, 16, QLatin1Char('0')).toUpper();
        const uint16_t two[] = {111, 222};
        // 0x41480000, 12.5 as FLOAT32, written low word first.
        const uint16_t flt[] = {0x0000, 0x4148};
        out << QStringLiteral("write coil_on %1").arg(modbus_write_bit(ctx, 30, 1));
        out << QStringLiteral("write int16 %1").arg(modbus_write_register(ctx, 20, 0xFFFE));
        out << QStringLiteral("write two_uint16 %1").arg(modbus_write_registers(ctx, 10, 2, two));
        out << QStringLiteral("write float_pair %1").arg(modbus_write_registers(ctx, 12, 2, flt));
        // An exception reply comes back as the protocol's error.
        const int rc = modbus_read_registers(ctx, 65535, 2, regs);
        // Any other result, a reply or a different error, prints none and fails the session check.
        out << QStringLiteral("exception %1").arg(rc == -1 && errno == EMBXILADD ? QStringLiteral("2") : QStringLiteral("none"));
        return out;
    }

    Runtime rt;
    std::unique_ptr<ModbusSlave> slave;
};


// ---- request handling without a transport -----------------------------------

TEST_F(SlaveTest, ChangeOperationFillsTheImagesAMasterReads)
{
    // answer takes the unit byte and PDU, without header or CRC, and returns the reply PDU without
    // the unit. 0x12 is 18 bytes, nine words.
    const QByteArray pdu = slave->answer(hex("01 03 00 64 00 09"));
    EXPECT_EQ(show(pdu), show(hex("03 12 11 70 FF FE 23 45 00 01 80 00 00 00 41 48 FF FE FF FF")));
    // A variable in the coil and in the register table is served as the register.
    EXPECT_EQ(show(slave->answer(hex("01 03 00 28 00 01"))), show(hex("03 02 00 07")));
    // So the coil bit at 40 reads 0 even though Both holds 7.
    EXPECT_EQ(show(slave->answer(hex("01 01 00 28 00 01"))), show(hex("01 01 00")));
}

TEST_F(SlaveTest, SingleRegisterWritesReachOneRegisterTypesOnly)
{
    // Address 0x14 is 20, WI16, where 0xFFFE as INT16 is -2. At 10 (W1, UINT16) the same word is
    // 65534.
    slave->answer(hex("01 06 00 14 FF FE"));   // INT16
    EXPECT_EQ(value("WI16"), QStringLiteral("-2"));
    slave->answer(hex("01 06 00 0A FF FE"));   // UINT16
    EXPECT_EQ(value("W1"), QStringLiteral("65534"));
    // 0x8005 in a "16O" register is 32773 - 32768 = 5.
    slave->answer(hex("01 06 00 15 80 05"));   // "16O"
    EXPECT_EQ(value("WO16"), QStringLiteral("5"));
    // One word of a 32-bit value never writes the whole value.
    slave->answer(hex("01 06 00 32 00 07"));
    // 0x32 is 50, the first word of W32, and 0x0C is 12, the first word of WF. Each word alone
    // leaves its variable at 0.
    slave->answer(hex("01 06 00 0C 41 48"));
    EXPECT_EQ(value("W32"), QStringLiteral("0"));
    EXPECT_EQ(value("WF"), QStringLiteral("0"));
}

TEST_F(SlaveTest, MultipleRegisterWritesReachTheirVariables)
{
    // Addresses 10 to 13 in one request: 0x6F is 111, 0xDE is 222, then 0000 4148 is 12.5, low
    // word first.
    slave->answer(hex("01 10 00 0A 00 04 08 00 6F 00 DE 00 00 41 48"));
    EXPECT_EQ(value("W1"), QStringLiteral("111"));
    EXPECT_EQ(value("W2"), QStringLiteral("222"));
    EXPECT_EQ(value("WF"), QStringLiteral("12.5"));
    // A pair at an odd place in the request is written as well.
    slave->answer(hex("01 10 00 0B 00 03 06 00 01 00 00 C0 00"));
    // Addresses 11 to 13: W2 becomes 1, and 0000 C000 at 12 makes WF 0xC0000000, which is -2.
    EXPECT_EQ(value("W2"), QStringLiteral("1"));
    EXPECT_EQ(value("WF"), QStringLiteral("-2"));
    // Half of a pair is not.
    slave->answer(hex("01 10 00 0B 00 02 04 00 02 00 00"));
    // Only addresses 11 and 12 were written, so the second word of WF was missing and WF keeps -2.
    EXPECT_EQ(value("WF"), QStringLiteral("-2"));
    // 2345 0001 at 50 is 0x12345, low word first.
    slave->answer(hex("01 10 00 32 00 02 04 23 45 00 01"));
    EXPECT_EQ(value("W32"), QString::number(0x12345));
    // The coil: "True" and "False".
    slave->answer(hex("01 05 00 1E FF 00"));
    // 0x1E is 30, WC. FF00 sets it to True and 0000 to False.
    EXPECT_EQ(value("WC"), QStringLiteral("True"));
    slave->answer(hex("01 05 00 1E 00 00"));
    EXPECT_EQ(value("WC"), QStringLiteral("False"));
    // A refused value changes nothing.
    const State before = state();
    // A coil value other than FF00 or 0000 gets exception 3, with 0x80 added to function 5.
    EXPECT_EQ(show(slave->answer(hex("01 05 00 1E 12 34"))), show(hex("85 03")));
    EXPECT_TRUE(state() == before);
}

// Writes of a master to variables whose values come from devices, decided
// over the whole request: a request that would give such a variable part of
// a value (one word of two) or a float pattern that is no number is
// refused with exception 3 and changes nothing; one that gives each of them
// whole values is passed on, answered at once, and leaves their entries in
// the image with the device's values (the change operation writes them
// once the device took the write). Variables of no device, and words no
// variable is mapped to, take a master's words as before.
class DeviceWritesTest : public SlaveTest {
protected:
    // Records what the slave asks of the variables. Writes to device variables come through
    // WriteVariableByName as name=value; sets of variables of no device come through
    // SetVariableFromSource as name:=value.
    struct Recorder final : ISlaveVariables {
        QStringList writes;
        void WriteVariableByName(const QString& name, const QString& value) override { writes << name + "=" + value; }
        void SetVariableFromSource(const QString& name, int, const QString& value) override
        {
            writes << name + ":=" + value;
        }
    };
    void SetUp() override
    {
        SlaveTest::SetUp();
        struct Reg { const char* name; int address; int type; const char* value; };
        // DevPair at 60 is UINT32 holding 43, DevFloat at 62 is FLOAT32 holding 2.5, and DevWord
        // at 64 is UINT16 holding 7. DevCoil is coil 31.
        const Reg regs[] = {{"DevPair", 60, 2, "43"}, {"DevFloat", 62, 5, "2.5"}, {"DevWord", 64, 0, "7"}};
        for (const Reg& r : regs) {
            addDevice(QString::fromLatin1(r.name));
            rt.SlaveSettings.Registers.append({QString::fromLatin1(r.name), r.address, 0, r.type});
        }
        addDevice(QStringLiteral("DevCoil"));
        coils(QStringLiteral("DevCoil"), 31);
        // Mapping runs again over all tables, now including the device variables' entries, before
        // their values are set.
        MapSlaveVariables(rt.vars(), rt.SlaveSettings);
        for (const Reg& r : regs)
            set(QString::fromLatin1(r.name), QString::fromLatin1(r.value));
        set(QStringLiteral("DevCoil"), QStringLiteral("False"));
        // The new slave replaces the one SlaveTest built, and it hands its variable writes to the
        // recorder.
        slave = std::make_unique<ModbusSlave>(rt, &recorder);
    }
    void addDevice(const QString& name)
    {
        Tx2 v;
        v.Perem = name;
        // This slot value marks the variable as fed by a Modbus device.
        v.slot = VarType::ModbusDevice;
        ASSERT_GT(rt.vars().add(v), 0);
    }
    Recorder recorder;
};

TEST_F(DeviceWritesTest, AWriteADeviceCannotTakeWholeIsRefusedAndTheImageKeepsTheDevicesValues)
{
    // The device variables' words: 60, 61 = 43; 62, 63 = 2.5; 64 = 7; coil 31 off.
    ASSERT_EQ(show(slave->answer(hex("01 03 00 3C 00 05"))), show(hex("03 0A 00 2B 00 00 00 00 40 20 00 07")));
    // The words read back: 43 is 0x002B at 60 with 0000 at 61, low word first. 2.5 is 0x40200000,
    // read as 0000 4020. 7 is 0007.
    struct Case {
        const char* what;
        const char* request;
        const char* reply;
        QStringList writes;
        std::vector<std::pair<int, int>> registers; // what changes in the image: address, word
    };
    // Each case has the request with its unit, the reply PDU, the recorder lines expected, and the
    // image words that change. Nothing else may change.
    const Case cases[] = {
        {"function 6, first word of a device's 32-bit value", "01 06 00 3C 00 63", "86 03", {}, {}},
        {"function 6, its second word", "01 06 00 3D 00 01", "86 03", {}, {}},
        {"function 16, its second word and the float's first", "01 10 00 3D 00 02 04 00 01 00 00", "90 03", {}, {}},
        {"function 16, the float's second word and the 16-bit value", "01 10 00 3F 00 02 04 40 00 00 09", "90 03", {},
         {}},
        {"function 16, a float pattern that is no number", "01 10 00 3E 00 02 04 00 00 7F C0", "90 03", {}, {}},
        {"function 16, an infinite float", "01 10 00 3E 00 02 04 00 00 FF 80", "90 03", {}, {}},
        {"function 16, unmapped words and half of the pair", "01 10 00 3A 00 03 06 00 05 00 06 00 07", "90 03", {}, {}},
        {"function 16, every device value whole among unmapped words",
         "01 10 00 3A 00 07 0E 00 05 00 06 11 70 00 01 00 00 40 A0 00 09", "10 00 3A 00 07",
         {"DevPair=70000", "DevFloat=5", "DevWord=9"}, {{58, 5}, {59, 6}}},
        {"function 16, the pair alone", "01 10 00 3C 00 02 04 00 2C 00 00", "10 00 3C 00 02", {"DevPair=44"}, {}},
        {"function 6, a device's 16-bit value", "01 06 00 40 00 0B", "06 00 40 00 0B", {"DevWord=11"}, {}},
        {"function 5, a device's coil", "01 05 00 1F FF 00", "05 00 1F FF 00", {"DevCoil=True"}, {}},
        // Variables of no device, as before.
        {"function 6, one word of a 32-bit value of no device", "01 06 00 32 00 07", "06 00 32 00 07", {}, {{50, 7}}},
        {"function 16, a float pattern that is no number, of no device", "01 10 00 0C 00 02 04 00 00 7F C0",
         "10 00 0C 00 02", {}, {{12, 0}, {13, 0x7FC0}}},
        {"function 6, a 16-bit value of no device", "01 06 00 0A 00 0C", "06 00 0A 00 0C", {"W1:=12"}, {{10, 12}}},
    };
    // In the passed-on case, 58 and 59 map to no variable and take 5 and 6. 60-61 give 0x00011170,
    // which is 70000; 62-63 give 0x40A00000, which is 5; 64 gives 9. The device entries keep their
    // old words.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.writes.clear();
        // The expected snapshot is the current one with only the listed words changed. A device
        // variable's image entry must keep its word even when its write is passed on.
        State expected = state();
        for (const auto& [address, word] : c.registers)
            expected.regs[size_t(address)] = word;
        EXPECT_EQ(show(slave->answer(hex(c.request))), show(hex(c.reply)));
        EXPECT_EQ(recorder.writes, c.writes);
        EXPECT_TRUE(state() == expected);
    }
    // The first seven cases are refused with exception 3, and the counter shows all seven.
    EXPECT_EQ(slave->counters().writesRefused, 7u);
}

// What the slave serves of a variable by whether its value is known: while
// it is not (no read has given it one since the run began, its device is
// silent, its file holds a word, its formula reads an unknown input), every
// read that touches one of its entries is answered with exception 11 (the
// gateway's target did not answer), by each function and whatever else the
// read covers, whatever feeds it; once known, its value. A variable that
// nothing feeds is served as it stands, 0 while empty.
TEST_F(DeviceWritesTest, AVariableWhoseValueIsNotKnownIsAnsweredWithException11)
{
    // Three device variables that are never given a value, a plain variable with no value, and a
    // plain one holding 5.
    addDevice(QStringLiteral("NeverCoil"));
    addDevice(QStringLiteral("NeverInput"));
    addDevice(QStringLiteral("NeverPair"));
    add(QStringLiteral("Empty"), QString());
    add(QStringLiteral("Constant"), QStringLiteral("5"));
    // Adds a variable of the given source type with a UINT16 register entry at address.
    auto addFed = [&](const char* name, quint8 type, int address) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        v.slot = type;
        ASSERT_GT(rt.vars().add(v), 0);
        rt.SlaveSettings.Registers.append({v.Perem, address, 0, 0});
    };
    addFed("File", VarType::TextFile, 73);
    addFed("Formula", VarType::Formula, 74);
    coils(QStringLiteral("NeverCoil"), 33);
    inputs(QStringLiteral("NeverInput"), 34);
    // NeverPair is UINT32 at 70 and 71. Empty is at 72, File at 73, Formula at 74 and Constant at
    // 75.
    rt.SlaveSettings.Registers.append({QStringLiteral("NeverPair"), 70, 0, 2});
    rt.SlaveSettings.Registers.append({QStringLiteral("Empty"), 72, 0, 0});
    rt.SlaveSettings.Registers.append({QStringLiteral("Constant"), 75, 0, 0});
    MapSlaveVariables(rt.vars(), rt.SlaveSettings);
    // The run begins: nothing of a device, a file or a formula is read yet.
    for (const char* name : {"NeverCoil", "NeverInput", "NeverPair", "DevWord", "File", "Formula"})
        set(QString::fromLatin1(name), QStringLiteral("???"));
    rt.pipeline().RefillSlaveImages();

    struct Read {
        const char* what;
        const char* request;
        const char* reply;
    };
    // Each read's reply PDU must match, with its description shown on failure.
    auto check = [&](const std::vector<Read>& reads) {
        for (const Read& r : reads) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(show(slave->answer(hex(r.request))), show(hex(r.reply)));
        }
    };
    {
        SCOPED_TRACE("never read");
        // 0x21 is 33, NeverCoil. Coils 30 to 37 include it, so the whole read fails. Coils 30 to
        // 32 do not, and read 0 for WC, DevCoil and the unmapped 32. 0x47 is NeverPair's second
        // word; function 4 from 64 over nine words reaches 72.
        check({
            {"the coil", "01 01 00 21 00 01", "81 0B"},
            {"coils beside it and it", "01 01 00 1E 00 08", "81 0B"},
            {"the coils before it", "01 01 00 1E 00 03", "01 01 00"},
            {"the discrete input", "01 02 00 22 00 01", "82 0B"},
            {"the pair's second word (function 3)", "01 03 00 47 00 01", "83 0B"},
            {"the pair among others (function 4)", "01 04 00 40 00 09", "84 0B"},
            {"a device word read in a run before", "01 03 00 40 00 01", "83 0B"},
            {"a file's value", "01 03 00 49 00 01", "83 0B"},
            {"a formula's value", "01 03 00 4A 00 01", "83 0B"},
            {"a variable of no device, empty", "01 03 00 48 00 01", "03 02 00 00"},
            {"a constant", "01 03 00 4B 00 01", "03 02 00 05"},
        });
        // A master's write to it goes to its device, and it stays unknown.
        EXPECT_EQ(show(slave->answer(hex("01 10 00 46 00 02 04 00 05 00 00"))), show(hex("10 00 46 00 02")));
        // 0005 0000 at 70 is 5, low word first. The device receives it, but the reads still answer
        // exception 11.
        EXPECT_EQ(recorder.writes, QStringList{QStringLiteral("NeverPair=5")});
        check({{"the pair after a master's write", "01 03 00 46 00 02", "83 0B"}});
    }
    set(QStringLiteral("NeverCoil"), QStringLiteral("1"));
    set(QStringLiteral("NeverPair"), QStringLiteral("70000"));
    set(QStringLiteral("File"), QStringLiteral("12"));
    set(QStringLiteral("Formula"), QStringLiteral("3"));
    {
        SCOPED_TRACE("read once");
        // With values set, the same reads return them: 70000 as 1170 0001, File 12 as 000C and
        // Formula 3 as 0003. NeverInput was never set and still fails.
        check({
            {"the coil", "01 01 00 21 00 01", "01 01 01"},
            {"the pair", "01 03 00 46 00 02", "03 04 11 70 00 01"},
            {"the discrete input, still never read", "01 02 00 22 00 01", "82 0B"},
            {"the file's value and the formula's", "01 03 00 49 00 02", "03 04 00 0C 00 03"},
        });
    }
    set(QStringLiteral("NeverCoil"), QStringLiteral("??"));
    set(QStringLiteral("NeverPair"), QStringLiteral("??"));
    set(QStringLiteral("File"), QStringLiteral("abc"));
    set(QStringLiteral("Formula"), QStringLiteral("???"));
    // Texts that give no value make the variables unknown again, while Constant beside them is
    // still served.
    const std::vector<Read> unknownAgain = {
        {"the coil", "01 01 00 21 00 01", "81 0B"},
        {"the pair", "01 03 00 46 00 02", "83 0B"},
        {"a word in the file", "01 03 00 49 00 01", "83 0B"},
        {"the formula", "01 03 00 4A 00 01", "83 0B"},
        {"the constant beside them", "01 03 00 4B 00 01", "03 02 00 05"},
    };
    {
        SCOPED_TRACE("unknown again");
        check(unknownAgain);
    }
    // Rebuilding the images does not make them known.
    rt.pipeline().RefillSlaveImages();
    {
        SCOPED_TRACE("unknown again, a new run");
        check(unknownAgain);
    }
    set(QStringLiteral("File"), QStringLiteral("1,0"));
    {
        SCOPED_TRACE("a figure with a decimal comma in the file");
        // "1,0" gives File no value, so its word still answers exception 11.
        check({{"the file's value", "01 03 00 49 00 01", "83 0B"}});
    }
}

// ---- Modbus TCP -------------------------------------------------------------

class TcpSlaveTest : public SlaveTest {
protected:
    void SetUp() override
    {
        SlaveTest::SetUp();
        // The server reads its time from clockMs, so tests move idle times forward without
        // waiting.
        tcp = std::make_unique<ModbusTcpSlave>(*slave, [this] { return clockMs; });
        QString error;
        // Port 0 lets the system pick a free port on the loopback address, and serverPort reports
        // it.
        ASSERT_TRUE(tcp->listen(0, &error, QHostAddress::LocalHost)) << error.toStdString();
        port = tcp->serverPort();
    }
    void TearDown() override { tcp.reset(); }

    std::unique_ptr<QTcpSocket> connectRaw()
    {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port);
        // Waits up to 3 s for the socket to connect and up to 3 s for the server to count a
        // client, so a request sent next does not race the accept.
        waitFor([&] { return s->state() == QAbstractSocket::ConnectedState; }, 3000);
        waitFor([&] { return tcp->clientCount() > 0; }, 3000);
        return s;
    }
    // Sends bytes and collects what comes back within `ms` (or until `want` bytes).
    QByteArray exchange(QTcpSocket& s, const QByteArray& bytes, int want, int ms = 1500)
    {
        // With want > 0 the wait ends once that many bytes have arrived, or after ms. With want 0
        // it always waits 300 ms for anything unexpected.
        s.write(bytes);
        s.flush();
        QByteArray got;
        waitFor([&] {
            got += s.readAll();
            return want > 0 && got.size() >= want;
        }, want > 0 ? ms : 300);
        got += s.readAll();
        return got;
    }

    // The clock starts well above zero; tests add minutes to it.
    qint64 clockMs = 1'000'000;
    std::unique_ptr<ModbusTcpSlave> tcp;
    quint16 port = 0;
};

TEST_F(TcpSlaveTest, LibmodbusReadsAndWrites)
{
    QStringList lines;
    ASSERT_TRUE(onThread([&] {
        // libmodbus blocks, so it runs on the worker thread. The 2 s response timeout bounds each
        // call.
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 2, 0);
        if (modbus_connect(ctx) == 0)
            lines = libmodbusSession(ctx);
        modbus_close(ctx);
        modbus_free(ctx);
    }));
    expectSession(lines, false);
}

TEST_F(TcpSlaveTest, PymodbusReadsAndWrites)
{
    // The script's arguments are transport, host, port and unit. expectSession checks its lines
    // with pymodbus set to true.
    const QStringList lines = runPeer(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral(KORVEX_TEST_SCRIPTS "/slave_peer_client.py"), QStringLiteral("tcp"),
                                       QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("1")});
    expectSession(lines, true);
}

TEST_F(TcpSlaveTest, MbpollReadsAndWrites)
{
    if (!tool("mbpoll"))
        GTEST_SKIP() << "mbpoll missing";
    // -m tcp, -p port, -a unit 1, -0 addresses from 0, -1 a single poll, -o a 2 second timeout.
    const QStringList base = {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                              QStringLiteral("-a"), QStringLiteral("1"),  QStringLiteral("-0"), QStringLiteral("-1"),
                              QStringLiteral("-o"), QStringLiteral("2")};
    // Values after -- are written rather than read.
    auto mbpoll = [&](QStringList extra, QStringList values = {}) {
        QStringList args = base + extra;
        args << QStringLiteral("127.0.0.1");
        if (!values.isEmpty())
            args << QStringLiteral("--") << values;
        return runPeer(QStringLiteral("mbpoll"), args);
    };
    // -t selects the table: 0 coils, 1 discrete inputs, 4 holding registers shown as hex, float or
    // 32-bit int. -r gives the start and -c the count.
    QStringList v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("0"),
                                         QStringLiteral("-c"), QStringLiteral("10")}));
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("0=1 1=0 2=0 3=1 4=0 5=0 6=1 7=0 8=0 9=1"));
    v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("0"),
                             QStringLiteral("-c"), QStringLiteral("3")}));
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("0=0 1=1 2=1"));
    v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("4:hex"), QStringLiteral("-r"), QStringLiteral("100"),
                             QStringLiteral("-c"), QStringLiteral("9")}));
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("100=0x1170 101=0xFFFE 102=0x2345 103=0x0001 104=0x8000 "
                                                       "105=0x0000 106=0x4148 107=0xFFFE 108=0xFFFF"));
    v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"), QStringLiteral("105")}));
    // mbpoll reads 105 and 106 as one float, 12.5, and 107 and 108 as one int, -2.
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("105=12.5"));
    v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("4:int"), QStringLiteral("-r"), QStringLiteral("107")}));
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("107=-2"));

    mbpoll({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("30")}, {QStringLiteral("1")});
    EXPECT_EQ(value("WC"), QStringLiteral("True"));
    mbpoll({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("30")}, {QStringLiteral("0")});
    EXPECT_EQ(value("WC"), QStringLiteral("False"));
    // 65534 written to the UINT16 word at 20 reaches WI16 as -2.
    mbpoll({QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("20")}, {QStringLiteral("65534")});
    EXPECT_EQ(value("WI16"), QStringLiteral("-2"));
    mbpoll({QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("10")},
           {QStringLiteral("111"), QStringLiteral("222")});
    EXPECT_EQ(value("W1"), QStringLiteral("111"));
    EXPECT_EQ(value("W2"), QStringLiteral("222"));
    mbpoll({QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"), QStringLiteral("12")},
           {QStringLiteral("12.5")});
    EXPECT_EQ(value("WF"), QStringLiteral("12.5"));
}

TEST_F(TcpSlaveTest, RepliesEchoTransactionAndUnitAndAnswerBackToBackRequests)
{
    auto s = connectRaw();
    // Two requests in one segment: both answered, in order.
    const QByteArray two = hex("12 34 00 00 00 06 01 03 00 64 00 01  12 35 00 00 00 06 01 01 00 00 00 08");
    // The replies are 11 and 10 bytes. Coils 0 to 7 are 1,0,0,1,0,0,1,0, packed from bit 0 upward
    // as 0x49.
    EXPECT_EQ(show(exchange(*s, two, 11 + 10)),
              show(hex("12 34 00 00 00 05 01 03 02 11 70  12 35 00 00 00 04 01 01 01 49")));
    // Units 0 and 255 are served as this unit; the reply carries the request's unit.
    EXPECT_EQ(show(exchange(*s, hex("00 07 00 00 00 06 FF 03 00 64 00 01"), 11)),
              show(hex("00 07 00 00 00 05 FF 03 02 11 70")));
    EXPECT_EQ(show(exchange(*s, hex("00 08 00 00 00 06 00 03 00 64 00 01"), 11)),
              show(hex("00 08 00 00 00 05 00 03 02 11 70")));
    // A request arriving in pieces is answered when whole.
    s->write(hex("00 09 00 00 00"));
    s->flush();
    // Nothing ends this wait early, so the slave holds only the five header bytes for 50 ms before
    // the rest arrives.
    waitFor([] { return false; }, 50);
    EXPECT_EQ(show(exchange(*s, hex("06 01 03 00 64 00 01"), 11)), show(hex("00 09 00 00 00 05 01 03 02 11 70")));
}

TEST_F(TcpSlaveTest, AnswersSetTheStatusTextsAndTheSlotTime)
{
    QString clients, connections;
    tcp->statusTexts = [&](const QString& a, const QString& b) {
        clients = a;
        connections = b;
    };
    auto s = connectRaw();
    // The request comes 5 s after the connection, so the time stored for the client must be the
    // request's.
    clockMs += 5000;
    exchange(*s, hex("00 01 00 00 00 06 01 03 00 64 00 01"), 11);
    // statusTexts receives the client count and the connection count as these two texts.
    EXPECT_EQ(clients, QStringLiteral("Kol_S_DEV=1"));
    EXPECT_EQ(connections, QStringLiteral("Connect=1"));
    ASSERT_EQ(tcp->clients().size(), 1u);
    EXPECT_EQ(tcp->clients()[0].time, clockMs);
    // header keeps the transaction id of the client's last request, 00 01.
    EXPECT_EQ(tcp->clients()[0].header, hex("00 01"));
}

// Malformed requests over TCP: each gets the standard's reply or none, nothing
// changes, and a good request is answered after. Replies are kept for the
// dissector.
struct Exchange { QByteArray request, reply; };

TEST_F(TcpSlaveTest, MalformedRequestTable)
{
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray reply;   // expected; empty: none
        bool closes;        // the slave closes the connection
    };
    // A fixed seed gives the random case the same bytes on every run.
    QByteArray random(300, '\0');
    QRandomGenerator rng(17);
    for (char& c : random)
        c = char(rng.bounded(256));
    // Exception 01 answers functions that are not served (7 and 15), 02 addresses past the images,
    // and 03 a zero quantity, 126 registers, 2001 bits, a wrong byte count, 124 registers in one
    // write, coil value 1234 and a short PDU. Another protocol or unit, or an unfinished frame,
    // gets nothing. MBAP lengths 0, 1 and 300, and random bytes, close the connection.
    const Case cases[] = {
        {"unknown function", hex("00 01 00 00 00 02 01 07"), hex("00 01 00 00 00 03 01 87 01"), false},
        {"function 15", hex("00 02 00 00 00 08 01 0F 00 00 00 08 01 FF"), hex("00 02 00 00 00 03 01 8F 01"), false},
        {"past the images", hex("00 03 00 00 00 06 01 03 FF FF 00 02"), hex("00 03 00 00 00 03 01 83 02"), false},
        {"coils past the images", hex("00 04 00 00 00 06 01 01 FF FF 00 10"), hex("00 04 00 00 00 03 01 81 02"), false},
        {"quantity 0", hex("00 05 00 00 00 06 01 03 00 00 00 00"), hex("00 05 00 00 00 03 01 83 03"), false},
        {"126 registers", hex("00 06 00 00 00 06 01 04 00 00 00 7E"), hex("00 06 00 00 00 03 01 84 03"), false},
        {"2001 bits", hex("00 07 00 00 00 06 01 02 00 00 07 D1"), hex("00 07 00 00 00 03 01 82 03"), false},
        {"byte count", hex("00 08 00 00 00 0B 01 10 00 0A 00 02 03 00 01 00 02"), hex("00 08 00 00 00 03 01 90 03"), false},
        {"124 registers", hex("00 09 00 00 00 07 01 10 00 00 00 7C F8"), hex("00 09 00 00 00 03 01 90 03"), false},
        {"coil value 1234", hex("00 0A 00 00 00 06 01 05 00 1E 12 34"), hex("00 0A 00 00 00 03 01 85 03"), false},
        {"short pdu", hex("00 0B 00 00 00 04 01 03 00 64"), hex("00 0B 00 00 00 03 01 83 03"), false},
        {"protocol id 1", hex("00 0C 00 01 00 06 01 03 00 64 00 01"), {}, false},
        {"another unit", hex("00 0D 00 00 00 06 09 03 00 64 00 01"), {}, false},
        {"truncated", hex("00 0E 00 00 00 06 01 03"), {}, false},
        {"length longer than sent", hex("00 0F 00 00 00 20 01 03 00 64 00 01"), {}, false},
        {"length 1", hex("00 10 00 00 00 01 01"), {}, true},
        {"length 0", hex("00 11 00 00 00 00"), {}, true},
        {"length 300", hex("00 12 00 00 01 2C 01 03 00 64 00 01"), {}, true},
        {"random bytes", random, {}, true},
    };
    const State before = state();
    const QByteArray good = hex("77 77 00 00 00 06 01 03 00 64 00 01");
    const QByteArray goodReply = hex("77 77 00 00 00 05 01 03 02 11 70");
    std::vector<Exchange> log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = connectRaw();
        // want is the expected reply's size. When no reply is expected, exchange waits 300 ms.
        const QByteArray got = exchange(*s, c.request, int(c.reply.size()));
        EXPECT_EQ(show(got), show(c.reply));
        if (!got.isEmpty())
            log.push_back({c.request, got});
        // A closing case must end the connection. Otherwise the frame was whole when byte 5, the
        // low byte of the MBAP length, equals the bytes after the first six (8 bytes with length
        // 2, say), and then the same socket must still serve a good request.
        if (c.closes) {
            EXPECT_TRUE(waitFor([&] { return s->state() == QAbstractSocket::UnconnectedState; }, 10000));
        } else if (c.request.size() >= 8 && quint8(c.request[5]) == c.request.size() - 6) {
            // A whole frame was taken: the same connection goes on.
            EXPECT_EQ(show(exchange(*s, good, int(goodReply.size()))), show(goodReply));
        }
        // Every case ends with a fresh connection being served and the images and variables
        // unchanged.
        auto fresh = connectRaw();
        EXPECT_EQ(show(exchange(*fresh, good, int(goodReply.size()))), show(goodReply));
        log.push_back({good, goodReply});
        EXPECT_TRUE(state() == before);
    }
    // Each counter must count at least its own cases: protocol id 1, unit 9, and the lengths 0, 1
    // and 300.
    EXPECT_GE(tcp->counters().otherProtocol, 1u);
    EXPECT_GE(tcp->counters().otherUnit, 1u);
    EXPECT_GE(tcp->counters().badLength, 3u);

    // Wireshark's Modbus/TCP dissector on the exchanges, and on the good
    // replies of every function.
    for (const char* req : {"00 20 00 00 00 06 01 01 00 00 00 0A", "00 21 00 00 00 06 01 02 00 00 00 0A",
                            "00 22 00 00 00 06 01 03 00 64 00 09", "00 23 00 00 00 06 01 04 00 64 00 02",
                            "00 24 00 00 00 06 01 05 00 1E FF 00", "00 25 00 00 00 06 01 06 00 14 FF FE",
                            "00 26 00 00 00 0B 01 10 00 0A 00 02 04 00 6F 00 DE"}) {
        auto s = connectRaw();
        // Good requests for functions 1, 2, 3, 4, 5, 6 and 16. Every reply must reach at least 9
        // bytes: the header, the function and one more byte.
        const QByteArray got = exchange(*s, hex(req), 9);
        ASSERT_GE(got.size(), 9) << req;
        log.push_back({hex(req), got});
    }
    if (!tool("tshark") || !tool("text2pcap"))
        GTEST_SKIP() << "tshark or text2pcap missing";
    QTemporaryDir dir;
    QFile txt(dir.filePath(QStringLiteral("x.txt")));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    for (const Exchange& e : log) {
        txt.write("I 000000 " + e.request.toHex(' ') + "\n");
        txt.write("O 000000 " + e.reply.toHex(' ') + "\n");
    }
    txt.close();
    const QString pcap = dir.filePath(QStringLiteral("x.pcap"));
    QProcess t2p;
    // -T wraps every packet in TCP between ports 40000 and 502, with direction deciding which side
    // sends. -q keeps text2pcap quiet.
    t2p.start(QStringLiteral("text2pcap"), {QStringLiteral("-q"), QStringLiteral("-D"), QStringLiteral("-T"),
                                            QStringLiteral("40000,502"), txt.fileName(), pcap});
    ASSERT_TRUE(t2p.waitForFinished(30000));
    QProcess ts;
    // Seven fields per packet, separated by semicolons: source port, transaction id, function,
    // exception code, the request frame a reply is matched to, expert info and the malformed flag.
    // TCP sequence analysis is turned off so that it adds nothing to the expert field.
    ts.start(QStringLiteral("tshark"), {QStringLiteral("-r"), pcap, QStringLiteral("-o"),
                                        QStringLiteral("tcp.analyze_sequence_numbers:FALSE"), QStringLiteral("-T"),
                                        QStringLiteral("fields"), QStringLiteral("-E"), QStringLiteral("separator=;"),
                                        QStringLiteral("-e"), QStringLiteral("tcp.srcport"), QStringLiteral("-e"),
                                        QStringLiteral("mbtcp.trans_id"), QStringLiteral("-e"),
                                        QStringLiteral("modbus.func_code"), QStringLiteral("-e"),
                                        QStringLiteral("modbus.exception_code"), QStringLiteral("-e"),
                                        QStringLiteral("modbus.request_frame"), QStringLiteral("-e"),
                                        QStringLiteral("_ws.expert"), QStringLiteral("-e"), QStringLiteral("_ws.malformed")});
    ASSERT_TRUE(ts.waitForFinished(60000));
    const QStringList rows = QString::fromUtf8(ts.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One row per packet: a request then its reply for each logged exchange.
    ASSERT_EQ(rows.size(), int(2 * log.size()));
    for (int i = 0; i < rows.size(); i += 2) {
        const QStringList rq = rows[i].split(QLatin1Char(';'));
        const QStringList rp = rows[i + 1].split(QLatin1Char(';'));
        ASSERT_EQ(rp.size(), 7) << rows[i + 1].toStdString();
        EXPECT_EQ(rp[0], QStringLiteral("502"));
        EXPECT_EQ(rp[1], rq[1]) << "transaction id";
        EXPECT_EQ(rp[2], rq[2]) << "function";
        if (rp[3].isEmpty()) {
            // A reply with no exception code must be matched to its request. Frames count from 1,
            // so the request in row i is frame i + 1.
            EXPECT_EQ(rp[4], QString::number(i + 1)) << "a reply matched to its request: " << rows[i + 1].toStdString();
        }
        EXPECT_TRUE(rp[5].isEmpty() && rp[6].isEmpty()) << "flagged: " << rows[i + 1].toStdString();
    }
}

TEST_F(TcpSlaveTest, HundredTwentyClientsServedTheNextRefused)
{
    std::atomic<int> served{0};
    std::atomic<int> refusedFailed{0};
    std::atomic<int> servedAfter{0};
    std::vector<modbus_t*> ctxs;
    ASSERT_TRUE(onThread([&] {
        // One connection more than MaxClients. Every context is kept so it can be closed at the
        // end.
        for (int i = 0; i < ModbusTcpSlave::MaxClients + 1; ++i) {
            modbus_t* c = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(c, 1);
            // A 1 s timeout lets the refused client's read fail quickly.
            modbus_set_response_timeout(c, 1, 0);
            modbus_connect(c);
            ctxs.push_back(c);
        }
        uint16_t r = 0;
        for (int i = 0; i < ModbusTcpSlave::MaxClients; ++i)
            if (modbus_read_registers(ctxs[size_t(i)], 100, 1, &r) == 1 && r == 0x1170)
                ++served;
        if (modbus_read_registers(ctxs.back(), 100, 1, &r) != 1)
            ++refusedFailed;
        // The others go on.
        for (int i = 0; i < ModbusTcpSlave::MaxClients; ++i)
            if (modbus_read_registers(ctxs[size_t(i)], 100, 1, &r) == 1)
                ++servedAfter;
    }, 60000));
    EXPECT_EQ(served.load(), ModbusTcpSlave::MaxClients);
    EXPECT_EQ(refusedFailed.load(), 1);
    EXPECT_EQ(servedAfter.load(), ModbusTcpSlave::MaxClients);
    EXPECT_EQ(tcp->counters().refused, 1u);
    EXPECT_EQ(tcp->clientCount(), ModbusTcpSlave::MaxClients);
    for (modbus_t* c : ctxs) {
        modbus_close(c);
        modbus_free(c);
    }
    // Once every context is closed, the server's table must empty.
    EXPECT_TRUE(waitFor([&] { return tcp->clientCount() == 0; }, 5000));
}

TEST_F(TcpSlaveTest, IdleClientsClosedWhenAnotherConnects)
{
    auto a = connectRaw();
    clockMs += 2 * 60 * 1000;
    auto b = connectRaw();          // a: 2 minutes idle, stays
    ASSERT_EQ(tcp->clientCount(), 2);
    EXPECT_EQ(a->state(), QAbstractSocket::ConnectedState);
    clockMs += 60 * 1000 + 1;       // a: just over 3 minutes; b: 1 minute
    auto c = connectRaw();
    // The idle check runs when c connects. a, idle 3 minutes and 1 ms, is closed, while b, idle 1
    // minute, stays.
    EXPECT_TRUE(waitFor([&] { return a->state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(b->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(tcp->clientCount(), 2);
    EXPECT_EQ(tcp->counters().reaped, 1u);
    // A request keeps a client; idle time is the whole time, hours included.
    exchange(*b, hex("00 01 00 00 00 06 01 03 00 64 00 01"), 11);
    // b's request set its time to the clock then. After 62 more minutes, b and c are both over the
    // bound and are closed when d connects: three reaped in all.
    clockMs += 62 * 60 * 1000;
    auto d = connectRaw();
    EXPECT_TRUE(waitFor([&] { return b->state() == QAbstractSocket::UnconnectedState
                                  && c->state() == QAbstractSocket::UnconnectedState; }, 2000));
    EXPECT_EQ(d->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(tcp->counters().reaped, 3u);
}

// With the table full, clients leave and others connect straight after:
// each newcomer takes a freed slot, however the events of leaving and
// connecting fall in the loop.
TEST_F(TcpSlaveTest, SlotsLeftByClientsTakeTheNextClientsAtOnce)
{
    // Each of 20 rounds closes 6 held clients and at once opens a replacement for each. (round × 6
    // + k) mod MaxClients cycles through the table.
    constexpr int Rounds = 20;
    constexpr int Leaving = 6;
    std::atomic<int> heldServed{0};
    std::vector<int> newcomersFailed;
    std::vector<modbus_t*> ctxs;
    ASSERT_TRUE(onThread([&] {
        auto open = [&] {
            modbus_t* c = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(c, 1);
            // With a 3 s response timeout, a newcomer not served by then counts as failed.
            modbus_set_response_timeout(c, 3, 0);
            modbus_connect(c);
            return c;
        };
        uint16_t r = 0;
        for (int i = 0; i < ModbusTcpSlave::MaxClients; ++i) {
            ctxs.push_back(open());
            if (modbus_read_registers(ctxs.back(), 100, 1, &r) == 1 && r == 0x1170)
                ++heldServed;
        }
        for (int round = 0; round < Rounds; ++round) {
            int failed = 0;
            for (int k = 0; k < Leaving; ++k) {
                modbus_t*& c = ctxs[size_t((round * Leaving + k) % ModbusTcpSlave::MaxClients)];
                modbus_close(c);
                modbus_free(c);
                c = open();
                if (modbus_read_registers(c, 100, 1, &r) != 1 || r != 0x1170)
                    ++failed;
            }
            newcomersFailed.push_back(failed);
        }
    }, 240000));
    EXPECT_EQ(heldServed.load(), ModbusTcpSlave::MaxClients);
    // Every round must show 0 failed newcomers, and no client is ever refused.
    EXPECT_EQ(newcomersFailed, std::vector<int>(Rounds, 0));
    EXPECT_EQ(tcp->counters().refused, 0u);
    EXPECT_EQ(tcp->clientCount(), ModbusTcpSlave::MaxClients);
    for (modbus_t* c : ctxs) {
        modbus_close(c);
        modbus_free(c);
    }
    EXPECT_TRUE(waitFor([&] { return tcp->clientCount() == 0; }, 10000));
}

// The resident memory of this process, in KiB.
qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:    12345 kB": after the 6-character label, trimmed, the first word is
    // the number of KiB.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A libmodbus client that sends requests with long replies and never reads
// them: the slave closes it once its unread replies pass the bound, the
// memory of the program stays bounded meanwhile, and other clients are
// served all along.
TEST_F(TcpSlaveTest, ClientThatNeverReadsIsClosedAndMemoryStaysBounded)
{
    constexpr int MaxRequests = 300000;   // 3.6 MB of requests, 79 MB of replies
    // Memory at the start. The peak sampled during the run may exceed it by less than 16 × 1024
    // KiB, and this is checked only in builds without AddressSanitizer.
    const qint64 before = residentKiB();
    ASSERT_GT(before, 0);
    qint64 peak = before;
    std::atomic<int> sent{0};
    std::atomic<bool> cut{false};
    std::atomic<bool> done{false};
    std::atomic<bool> release{false};
    // The writer sends raw requests to read 125 registers and never reads a reply. A send that
    // fails means the slave cut the connection.
    std::thread writer([&] {
        modbus_t* c = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(c, 1);
        if (modbus_connect(c) == 0) {
            // Unit, function 3, address 0 and quantity 0x7D. libmodbus adds the TCP header.
            const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x7D};   // 125 registers
            for (int i = 0; i < MaxRequests; ++i) {
                if (modbus_send_raw_request(c, request, sizeof request) < 0) {
                    cut = true;
                    break;
                }
                ++sent;
            }
        }
        done = true;
        // All its requests may fit in the socket buffers before a slow slave
        // (a sanitizer build, a busy machine) has read them: the client stays
        // connected, still reading nothing, until the slave has closed it.
        // Closed earlier, it would end the connection itself.
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        modbus_close(c);
        modbus_free(c);
    });
    // Release also runs when a failed ASSERT returns early: it lets the writer close its
    // connection and joins it, so the thread never outlives the test.
    struct Release {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Release()
        {
            flag = true;
            if (thread.joinable())
                thread.join();
        }
    } releaseAtEnd{release, writer};
    auto other = connectRaw();
    const QByteArray good = hex("77 77 00 00 00 06 01 03 00 64 00 01");
    const QByteArray goodReply = hex("77 77 00 00 00 05 01 03 02 11 70");
    int otherServed = 0;
    // Each turn samples memory and, until the other client has been served 5 times, asks it once
    // with a 3 s wait. The loop ends when the writer is done and those 5 answers have come.
    const bool ended = waitFor([&] {
        peak = qMax(peak, residentKiB());
        if (otherServed < 5 && exchange(*other, good, int(goodReply.size()), 3000) == goodReply)
            ++otherServed;
        return done.load() && otherServed == 5;
    }, 180000);
    ASSERT_TRUE(ended);
    // A slow slave may close the client only after all its requests sat in
    // the socket buffers: the close is waited for, not raced.
    EXPECT_TRUE(waitFor([&] {
        peak = qMax(peak, residentKiB());
        // unread counts clients closed for their unread replies; exactly this one must be.
        return tcp->counters().unread == 1u;
    }, 180000)) << "the client was not closed; " << sent.load() << " requests sent, cut seen: " << cut.load();
    release = true;
    // Once released, the writer closes its context and ends. After this join the guard finds
    // nothing left to join.
    writer.join();
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory aside, so the bound holds in the normal build only.)
    EXPECT_LT(peak - before, 16 * 1024) << "KiB grown while the client sent " << sent.load() << " requests";
#endif
    EXPECT_EQ(otherServed, 5);
    EXPECT_EQ(show(exchange(*other, good, int(goodReply.size()))), show(goodReply));
    // Only the other client remains.
    EXPECT_TRUE(waitFor([&] { return tcp->clientCount() == 1; }, 5000));
}

// ---- Modbus RTU on a pseudo-terminal ---------------------------------------------

class RtuSlaveTest : public SlaveTest {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so nothing is built when socat is absent.
        if (!tool("socat"))
            GTEST_SKIP() << "socat missing";
        SlaveTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // pair.a and pair.b are the two ends of the pseudo-terminal pair. The slave takes a; the
        // masters and holder take b.
        ASSERT_TRUE(pair.start(dir.path()));
        // The slave's port by its Windows name, pointed at the pseudo-terminal.
        qputenv("KORVEX_COM7", pair.a.toLocal8Bit());
        rtu = std::make_unique<ComPortMBSlave>(*slave);
        SerialSettings s;
        s.port = QStringLiteral("COM7");
        QString error;
        // Opening COM7 reaches pair.a through KORVEX_COM7. Only the port is set in SerialSettings.
        ASSERT_TRUE(rtu->open(s, &error)) << error.toStdString();
        // This end stays open while masters come and go, so that the line
        // never hangs up.
        ASSERT_TRUE(holder.open(pair.b));
        // 9600 baud, no parity, 8 data bits, 1 stop bit, as the libmodbus and mbpoll masters here
        // use.
        ASSERT_TRUE(holder.configure(9600, QStringLiteral("N"), 8, 1));
    }
    void TearDown() override
    {
        // The slave's port is closed before the holder and the pair, and the variable pointing
        // COM7 at the pseudo-terminal is removed.
        rtu.reset();
        holder.close();
        pair.stop();
        qunsetenv("KORVEX_COM7");
    }
    // Writes raw bytes on the master's end and collects what comes back.
    QByteArray exchange(const QByteArray& bytes, int want, int ms = 1500)
    {
        // Bytes left from an earlier exchange are drained first so they are not taken as this
        // reply.
        holder.readAvailable(4096);
        holder.write(bytes);
        QByteArray got;
        waitFor([&] {
            got += holder.readAvailable(4096);
            return want > 0 && got.size() >= want;
        }, want > 0 ? ms : 300);
        got += holder.readAvailable(4096);
        return got;
    }
    // Appends the Modbus CRC to the frame given as hex text.
    static QByteArray rtuFrame(const char* text) { return mb::withCrc(hex(text)); }

    QTemporaryDir dir;
    SocatPair pair;
    kvx::modbusmaster::SerialLine holder;
    std::unique_ptr<ComPortMBSlave> rtu;
};

TEST_F(RtuSlaveTest, LibmodbusReadsAndWrites)
{
    QStringList lines;
    const QByteArray dev = pair.b.toLocal8Bit();
    ASSERT_TRUE(onThread([&] {
        // libmodbus opens the same end that the holder keeps open.
        modbus_t* ctx = modbus_new_rtu(dev.constData(), 9600, 'N', 8, 1);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 1, 0);
        if (modbus_connect(ctx) == 0)
            lines = libmodbusSession(ctx);
        modbus_close(ctx);
        modbus_free(ctx);
    }));
    expectSession(lines, false);
}

TEST_F(RtuSlaveTest, PymodbusReadsAndWrites)
{
    const QStringList lines = runPeer(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral(KORVEX_TEST_SCRIPTS "/slave_peer_client.py"), QStringLiteral("rtu"),
                                       pair.b, QStringLiteral("1")});
    expectSession(lines, true);
}

TEST_F(RtuSlaveTest, MbpollReadsAndWrites)
{
    if (!tool("mbpoll"))
        GTEST_SKIP() << "mbpoll missing";
    auto mbpoll = [&](QStringList extra, QStringList values = {}) {
        QStringList args = {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("9600"),
                            QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QStringLiteral("1"),
                            QStringLiteral("-0"), QStringLiteral("-1"), QStringLiteral("-o"), QStringLiteral("2")};
        args << extra << pair.b;
        if (!values.isEmpty())
            args << QStringLiteral("--") << values;
        return runPeer(QStringLiteral("mbpoll"), args);
    };
    QStringList v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("0"),
                                         QStringLiteral("-c"), QStringLiteral("10")}));
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("0=1 1=0 2=0 3=1 4=0 5=0 6=1 7=0 8=0 9=1"));
    v = mbpollValues(mbpoll({QStringLiteral("-t"), QStringLiteral("4:hex"), QStringLiteral("-r"), QStringLiteral("100"),
                             QStringLiteral("-c"), QStringLiteral("9")}));
    EXPECT_EQ(v.join(QLatin1Char(' ')), QStringLiteral("100=0x1170 101=0xFFFE 102=0x2345 103=0x0001 104=0x8000 "
                                                       "105=0x0000 106=0x4148 107=0xFFFE 108=0xFFFF"));
    mbpoll({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("30")}, {QStringLiteral("1")});
    EXPECT_EQ(value("WC"), QStringLiteral("True"));
    mbpoll({QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("20")}, {QStringLiteral("65534")});
    EXPECT_EQ(value("WI16"), QStringLiteral("-2"));
    mbpoll({QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"), QStringLiteral("12")},
           {QStringLiteral("12.5")});
    EXPECT_EQ(value("WF"), QStringLiteral("12.5"));
}

TEST_F(RtuSlaveTest, MalformedRequestTable)
{
    QByteArray badCrc = rtuFrame("01 03 00 64 00 01");
    // Flipping the lowest bit of the last CRC byte.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QByteArray random(300, '\0');
    QRandomGenerator rng(23);
    for (char& c : random)
        c = char(rng.bounded(256));
    struct Case { const char* name; QByteArray request; QByteArray reply; };
    // Function 43 also gets 01, in reply AB, which is 0x2B with 0x80 set. A bad CRC, another unit,
    // a read sent to unit 0, four bytes with no CRC, or random bytes get nothing back.
    const Case cases[] = {
        {"unknown function", rtuFrame("01 07"), rtuFrame("01 87 01")},
        {"function 15", rtuFrame("01 0F 00 00 00 08 01 FF"), rtuFrame("01 8F 01")},
        {"function 43", rtuFrame("01 2B 0E 01 00"), rtuFrame("01 AB 01")},
        {"past the images", rtuFrame("01 03 FF FF 00 02"), rtuFrame("01 83 02")},
        {"quantity 0", rtuFrame("01 03 00 00 00 00"), rtuFrame("01 83 03")},
        {"2001 bits", rtuFrame("01 01 00 00 07 D1"), rtuFrame("01 81 03")},
        {"byte count", rtuFrame("01 10 00 0A 00 02 03 00 01 00"), rtuFrame("01 90 03")},
        {"coil value 1234", rtuFrame("01 05 00 1E 12 34"), rtuFrame("01 85 03")},
        {"bad crc", badCrc, {}},
        {"another unit", rtuFrame("09 03 00 64 00 01"), {}},
        {"broadcast read", rtuFrame("00 03 00 64 00 01"), {}},
        {"truncated", hex("01 03 00 64"), {}},
        {"random bytes", random, {}},
    };
    const State before = state();
    const QByteArray good = rtuFrame("01 03 00 64 00 01");
    const QByteArray goodReply = rtuFrame("01 03 02 11 70");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every malformed frame is followed by a good request that must be answered, so no case
        // leaves the slave stuck mid-frame. The state must also stay unchanged.
        EXPECT_EQ(show(exchange(c.request, int(c.reply.size()))), show(c.reply));
        EXPECT_EQ(show(exchange(good, int(goodReply.size()))), show(goodReply));
        EXPECT_TRUE(state() == before);
    }
    // The bad CRC must be counted, and some bytes from the truncated or random cases must be
    // skipped as belonging to no frame.
    EXPECT_GE(rtu->frameCounters().badCrc, 1u);
    EXPECT_GT(rtu->frameCounters().skippedBytes, 0u);
}

// A shared line: a long stream of other units' requests and replies, framed
// by pymodbus, with this unit's address, broadcasts and whole requests for
// this unit hidden in their data. The slave sends nothing and writes nothing
// meanwhile, and answers its own request after.
TEST_F(RtuSlaveTest, OtherUnitsTrafficOnTheLineIsNeverAnswered)
{
    const State before = state();
    // The script is given the master's end, unit 1, 15000 and 43, and prints SENT, BEFORE and
    // REPLY lines.
    const QStringList lines = runPeer(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral(KORVEX_TEST_SCRIPTS "/foreign_rtu_traffic.py"), pair.b,
                                       QStringLiteral("1"), QStringLiteral("15000"), QStringLiteral("43")},
                                      180000);
    const std::string all = lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(lines.size(), 3) << all;
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("SENT "))) << all;
    EXPECT_EQ(lines[1].trimmed(), QStringLiteral("BEFORE")) << all;
    // The only reply is to this unit's own request: 01 03 02 11 70 with its CRC.
    EXPECT_EQ(lines[2], QStringLiteral("REPLY ") + QString::fromLatin1(rtuFrame("01 03 02 11 70").toHex(' '))) << all;
    EXPECT_TRUE(state() == before);
    // (Counted by the line's thread right after the write.)
    EXPECT_TRUE(waitFor([&] { return rtu->repliesSent() >= 1u; }, 5000));
    // Exactly one reply went out in the whole run.
    EXPECT_EQ(rtu->repliesSent(), 1u);
    // Nearly every frame is followed whole. A pseudo-terminal hands the bytes
    // on through an ordinary kernel worker, which a machine far past its
    // processors now and then holds up longer than the frame gap: that is a
    // true silence on this line, and the frame around it is rightly cut
    // (29,507 seen in the sanitizer's build beside 40 busy loops on six
    // processors). A cutter that lost its way would follow far fewer (about
    // 21,000 when reads late by their own length were taken for silences).
    const auto counted = rtu->frameCounters();
    std::printf("%llu of 30,000 other units' frames followed whole; %llu requests given, %llu undecided, %llu bytes "
                "skipped\n",
                static_cast<unsigned long long>(counted.foreignFrames), static_cast<unsigned long long>(counted.requests),
                static_cast<unsigned long long>(counted.undecided), static_cast<unsigned long long>(counted.skippedBytes));
    // At least 28,500 of the 30,000 foreign frames must be followed whole.
    EXPECT_GE(rtu->frameCounters().foreignFrames, 28500u);
}

TEST_F(RtuSlaveTest, BroadcastWritesAreCarriedOutWithoutReply)
{
    // For writes to unit 0, no bytes come back within 300 ms, yet each write is carried out.
    EXPECT_TRUE(exchange(rtuFrame("00 06 00 14 FF FE"), 0).isEmpty());
    EXPECT_EQ(value("WI16"), QStringLiteral("-2"));
    EXPECT_TRUE(exchange(rtuFrame("00 05 00 1E FF 00"), 0).isEmpty());
    EXPECT_EQ(value("WC"), QStringLiteral("True"));
    EXPECT_TRUE(exchange(rtuFrame("00 10 00 0A 00 02 04 00 6F 00 DE"), 0).isEmpty());
    EXPECT_EQ(value("W1"), QStringLiteral("111"));
    EXPECT_EQ(value("W2"), QStringLiteral("222"));
}

} // namespace
