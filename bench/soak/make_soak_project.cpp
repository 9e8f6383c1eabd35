// Writes the project of the soak run (bench/soak/soak.py): the program at
// full load, as a station would carry it.
//
//   make_soak_project <folder> <web port> <slave TCP port> <IEC 104 port> <device port>...
//
// Twenty Modbus TCP devices on 127.0.0.1 (one per device port), each with
// 120 holding registers, 100 input registers and 50 coils bound to
// variables, and 175 formula variables beside them: 5,575 variables. The
// Modbus TCP slave serves 1,000 of them as holding registers and 500 as
// discrete inputs, which the IEC 104 station serves too; the web server is
// on. "plant.vxp" and a "load.ini" that opens it in run mode go into
// <folder>.
#include "KorvexWiring.h"
#include "ProjectCommands.h"
#include "TMain.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "ModbusMasterTables.h"
#include "Runtime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <memory>

namespace {

TREG_MB group(const char* name, int type, int length)
{
    TREG_MB g;
    g.name = QString::fromLatin1(name);
    g.regType = type;
    g.start = 1;
    g.length = length;
    return g;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_soak_project <folder> <web port> <slave TCP port> <IEC 104 port> <device port>...\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    MbTimeout = 1000;
    RepeatCount = 1;

    struct Kind {
        const char* group;
        int type;
        int length;
        int wide;
    };
    const Kind kinds[] = {{"H", 4, 120, 400000}, {"I", 3, 100, 300000}, {"C", 0, 50, 0}};
    int variables = 0;
    for (int d = 5; d < argc; ++d) {
        const int n = d - 4;
        TModBus_dev dev;
        dev.name = QStringLiteral("D%1").arg(n);
        dev.protocol = 1;
        dev.ipAddress = QStringLiteral("127.0.0.1");
        dev.tcpPort = QString::fromLatin1(argv[d]).toInt();
        dev.address = 1;
        for (const Kind& k : kinds)
            dev.groups[size_t(++dev.groupCount)] = group(k.group, k.type, k.length);
        QString error;
        if (!AddModbusDevice(dev, TNomerTelefona{}, &error)) {
            std::fprintf(stderr, "device %d: %s\n", n, qPrintable(error));
            return 1;
        }
        for (const Kind& k : kinds)
            for (int r = 1; r <= k.length; ++r) {
                Tx2 v;
                v.Perem = QStringLiteral("D%1_%2%3").arg(n).arg(QLatin1String(k.group)).arg(r);
                v.slot = VarType::ModbusDevice;
                v.AppName = dev.name;
                v.TopicName = k.type == 0 ? QStringLiteral("%1_%2").arg(QLatin1String(k.group)).arg(r, 5, 10, QLatin1Char('0'))
                                          : QStringLiteral("%1_%2").arg(QLatin1String(k.group)).arg(k.wide + r);
                v.Obj_Eng_Name = dev.name;
                v.DiskrPerem = k.type == 0 ? 1 : 0;
                if (rt.vars().add(v) <= 0)
                    return 1;
                ++variables;
            }
    }
    for (int i = 0; variables < 5575; ++i, ++variables) {
        Tx2 f;
        f.Perem = QStringLiteral("F%1").arg(i);
        f.slot = VarType::Formula;
        f.Path = QStringLiteral("D%1_H%2*2+%3").arg(1 + i % 20).arg(1 + i % 120).arg(i);
        if (rt.vars().add(f) <= 0)
            return 1;
    }
    for (int i = 0; i < 1000; ++i)
        rt.SlaveSettings.Registers.append({QStringLiteral("D%1_H%2").arg(1 + i / 50).arg(1 + i % 50), i, 0, 0});
    for (int i = 0; i < 500; ++i)
        rt.SlaveSettings.Inputs.append({QStringLiteral("D%1_C%2").arg(1 + i / 25).arg(1 + i % 25), i, 0, 0});
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.ModbusTcpPort = QString::fromLatin1(argv[3]).toInt();
    rt.SlaveSettings.Iec104Port = QString::fromLatin1(argv[4]).toInt();
    rt.pipeline().UseMbTcpSlave = true;
    rt.pipeline().UseIec104 = true;
    rt.UseWebServer = true;
    rt.WebServerPort = QString::fromLatin1(argv[2]).toInt();
    rt.ProjectFileName = QDir(folder).filePath(QStringLiteral("plant.vxp"));
    if (!korvex::saveProject(main.get())) {
        std::fprintf(stderr, "the project was not saved\n");
        return 1;
    }
    QFile ini(QDir(folder).filePath(QStringLiteral("load.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.vxp\r\n");
    std::printf("%d variables, %d devices\n", rt.vars().count(), argc - 5);
    return 0;
}
