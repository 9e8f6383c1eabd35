// The station's frames against peers we did not write: Wireshark's IEC 104
// dissector (through text2pcap and tshark) and a scapy control centre on
// 127.0.0.1.
#include "IecTestSupport.h"
#include "TestPaths.h"

#include "iec104/Subj104.h"
#include "iec104/TypeIdent.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IecEnvironment);

namespace {

bool runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Information element octets a dissector accepts for a type (zeros where zero is valid).
QByteArray elementFor(const TTypeIdent& row, const CP56Time2a& now)
{
    QByteArray e(row.elementOctets, '\0');
    switch (row.typeId) {
    case 13: case 14: case 36: case 50: case 63: case 112: {    // short float
        const float f = 12.5f;
        quint32 bits;
        memcpy(&bits, &f, 4);
        e[0] = char(bits);
        e[1] = char(bits >> 8);
        e[2] = char(bits >> 16);
        e[3] = char(bits >> 24);
        break;
    }
    case 1: case 2: case 30: e[0] = 0x01; break;        // SPI on
    case 3: case 4: case 31: e[0] = 0x02; break;        // DPI on
    case 45: e[0] = 0x01; break;
    case 46: e[0] = 0x02; break;
    case 100: e[0] = 0x14; break;                       // QOI station
    case 101: e[0] = 0x05; break;                       // QCC general
    case 103: e = QByteArray(reinterpret_cast<const char*>(now.data()), 7); break;
    case 104: e = hexBytes("AA 55"); break;             // fixed test pattern
    case 107: e = hexBytes("01 00"); break;
    default: break;
    }
    if (row.timeOctets == 7)
        e += QByteArray(reinterpret_cast<const char*>(now.data()), 7);
    else if (row.timeOctets == 3)
        e += QByteArray(reinterpret_cast<const char*>(now.data()), 3);
    return e;
}

} // namespace

TEST(Iec104Peers, TsharkDecodesOurFramesCleanly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("text2pcap")).isEmpty())
        GTEST_SKIP() << "tshark or text2pcap missing";

    TIecLinkParams p;
    FillLinkParams(p, 104, QStringLiteral("127.0.0.1"), 2404, 12, 8);
    const CP56Time2a now = DateTimeToCP56Time2a(QDateTime(QDate(2024, 5, 14), QTime(13, 7, 9, 250)));

    QList<T104APDU> frames = {T104APDU::MakeU(kUStartCon), T104APDU::MakeU(kUStopCon), T104APDU::MakeU(kUTestAct),
                              T104APDU::MakeU(kUTestCon), T104APDU::MakeS(300)};
    QList<int> expectedTypes;
    const TTypeIdentList& types = StandardTypeIdents();
    int ns = 0;
    for (int r = 0; r < types.count(); ++r) {
        const TTypeIdent& row = types.row(r);
        if (row.typeId == 0 || row.typeId > 127)
            continue;                   // not types of the standard
        QByteArray data = elementFor(row, now);
        // a second object, address 0x000B0C (SQ=0)
        data += hexBytes("0C 0B 00") + elementFor(row, now);
        const int cause = row.typeId >= 45 && row.typeId < 70 ? kCotActCon
            : row.typeId >= 100                                ? kCotActCon
                                                               : kCotSpontaneous;
        auto a = TIEC_ASDUt::CreateWithData(row.typeId, p, data, 0x000A01, 3, cause, 2);
        T104APDU f;
        ASSERT_TRUE(T104APDU::CreateFromAsdu(*a, f));
        f.SetControlI(ns++, 5);
        frames.append(f);
        expectedTypes.append(row.typeId);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile txt(dir.filePath(QStringLiteral("frames.txt")));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    for (const T104APDU& f : frames) {
        const QByteArray b = f.toByteArray();
        txt.write("000000 " + b.toHex(' ') + "\n");
    }
    txt.close();
    const QString pcap = dir.filePath(QStringLiteral("frames.pcap"));
    ASSERT_TRUE(runTool(QStringLiteral("text2pcap"), {QStringLiteral("-q"), QStringLiteral("-T"),
                                                      QStringLiteral("2404,40000"), txt.fileName(), pcap}));

    const QStringList common = {QStringLiteral("-r"), pcap, QStringLiteral("-o"),
                                QStringLiteral("tcp.analyze_sequence_numbers:FALSE")};
    QByteArray verbose;
    ASSERT_TRUE(runTool(QStringLiteral("tshark"), common + QStringList{QStringLiteral("-V")}, &verbose));
    const QString v = QString::fromUtf8(verbose);
    EXPECT_FALSE(v.contains(QStringLiteral("Malformed"), Qt::CaseInsensitive)) << v.toStdString();
    EXPECT_FALSE(v.contains(QStringLiteral("Expert Info (Warn"))) << v.toStdString();
    EXPECT_FALSE(v.contains(QStringLiteral("Expert Info (Error"))) << v.toStdString();
    EXPECT_FALSE(v.contains(QStringLiteral("<ERR>")));

    // Each packet: the APCI type and, for I frames, the type, cause, address and first object.
    QByteArray fields;
    ASSERT_TRUE(runTool(QStringLiteral("tshark"),
                        common + QStringList{QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-E"),
                                             QStringLiteral("separator=;"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_104.type"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_104.utype"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_104.rx"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_asdu.typeid"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_asdu.causetx"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_asdu.addr"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_asdu.ioa")},
                        &fields));
    const QStringList lines = QString::fromUtf8(fields).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), frames.size()) << fields.toStdString();
    // U (type 3): STARTDT con, STOPDT con, TESTFR act, TESTFR con (the dissector shows the
    // function octet shifted right by two); then S (type 1) with N(R) 300; then I (type 0).
    const char* const uTypes[] = {"0x00000002", "0x00000008", "0x00000010", "0x00000020"};
    for (int i = 0; i < 4; ++i) {
        const QStringList c = lines[i].split(QLatin1Char(';'));
        EXPECT_EQ(c.value(0), QStringLiteral("0x00000003")) << lines[i].toStdString();
        EXPECT_EQ(c.value(1), QString::fromLatin1(uTypes[i])) << lines[i].toStdString();
    }
    EXPECT_EQ(lines[4].split(QLatin1Char(';')).value(0), QStringLiteral("0x00000001"));
    EXPECT_EQ(lines[4].split(QLatin1Char(';')).value(2), QStringLiteral("300"));
    for (int i = 0; i < expectedTypes.size(); ++i) {
        const QStringList c = lines[5 + i].split(QLatin1Char(';'));
        EXPECT_EQ(c.value(0), QStringLiteral("0x00000000")) << lines[5 + i].toStdString();
        EXPECT_EQ(c.value(3), QString::number(expectedTypes[i])) << lines[5 + i].toStdString();
        EXPECT_EQ(c.value(5), QStringLiteral("3")) << lines[5 + i].toStdString();
        EXPECT_TRUE(c.value(6).startsWith(QStringLiteral("2561"))) << lines[5 + i].toStdString();
    }
}

TEST(Iec104Peers, ScapyControlCentreAgainstTheLinkProcedure)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3";
    const QString script = korvexSourceDir() + QStringLiteral("/tests/iec104/scapy_master.py");
    ASSERT_TRUE(QFile::exists(script));

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TIecLinkParams p;
    FillLinkParams(p, 104, QStringLiteral("127.0.0.1"), server.serverPort(), 12, 8);
    std::unique_ptr<T104Server> link;
    int connections = 0;

    // A minimal host: each accepted socket gets the link procedure; single
    // commands are confirmed (cause 7) as a station would.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        ++connections;
        link = std::make_unique<T104Server>(p);
        link->AttachSocket(s, true);
        link->DoOnConnect();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&] {
            if (!link)
                return;
            while (auto a = link->TakeReceived()) {
                if (a->typeId == 45)
                    link->QueueAsdu(*TIEC_ASDUt::Mirror(*a, kCotActCon));
            }
            link->Service();
        });
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        if (link)
            link->Service();
    });
    tick.start(70);

    QProcess master;
    master.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&master, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&master, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    master.start(python, {script, QString::number(server.serverPort())});
    loop.exec();
    if (master.state() != QProcess::NotRunning) {
        master.kill();
        master.waitForFinished(5000);
        FAIL() << "scapy master did not finish";
    }
    const QString out = QString::fromUtf8(master.readAll());
    EXPECT_EQ(master.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("OK"))) << out.toStdString();
    EXPECT_EQ(connections, 1);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->ClosedOnError(), 1);
    EXPECT_TRUE(link->LastError().contains(QStringLiteral("последовательность"))) << link->LastError().toStdString();
    EXPECT_FALSE(link->IsConnected());
}
