// One end of the DMZ relay as a program of its own, for tests that need two
// processes: a run-time with a few variables and the relay in sender or
// receiver mode on 127.0.0.1. Commands on standard input, one per line:
//   set NAME VALUE   the variable gets VALUE from a source (sender: queued)
//   get NAME         prints "NAME=VALUE"
//   quit
// The receiver prints "changed NAME=VALUE" for every change a record makes,
// and both print "ready" once the relay runs.
#include "ChangePipeline.h"
#include "DmzRelay.h"
#include "Runtime.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s sender|receiver PORT NAME...\n", argv[0]);
        return 2;
    }
    const bool sender = args[1] == QLatin1String("sender");
    Runtime rt;
    for (int i = 3; i < args.size(); ++i) {
        Tx2 v;
        v.Perem = args[i];
        v.slot = sender ? VarType::Constant : VarType::Dmz;
        v.ValueStr = QStringLiteral("0");
        rt.vars().add(v);
    }
    rt.ProcessMode = true;
    ChangePipeline& p = rt.pipeline();
    p.UseDmz = true;
    p.DmzMode = sender ? 0 : 1;
    p.DmzPort = args[2].toInt();
    p.DmzHost = QStringLiteral("127.0.0.1");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!sender)
        rt.setChangeHandler([](const QString& name, int, const QString&, const QString&, const QString& value) {
            std::printf("changed %s=%s\n", qUtf8Printable(name), qUtf8Printable(value));
        });

    kvx::dmz::DmzRelay relay(rt);
    relay.listenAddress = QHostAddress::LocalHost;
    relay.ReportStartFailure = [](const QString& m) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(m));
        QCoreApplication::exit(1);
    };
    relay.StartDmzLink();
    if (!relay.isSending() && !relay.isReceiving())
        return 1;
    std::printf("ready\n");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[4096];
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        const QStringList lines = QString::fromUtf8(line, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& l : lines) {
            const QStringList w = l.trimmed().split(QLatin1Char(' '));
            if (w[0] == QLatin1String("quit")) {
                QCoreApplication::quit();
            } else if (w[0] == QLatin1String("set") && w.size() >= 3) {
                const int i = rt.vars().indexOf(w[1]);
                if (i)
                    rt.SetVariableFromSource(w[1], i, w.mid(2).join(QLatin1Char(' ')));
            } else if (w[0] == QLatin1String("get") && w.size() >= 2) {
                const int i = rt.vars().indexOf(w[1]);
                std::printf("%s=%s\n", qUtf8Printable(w[1]), i ? qUtf8Printable(rt.vars().at(i).ValueStr) : "");
            }
        }
    });
    const int rc = app.exec();
    relay.StopDmzLink();
    return rc;
}
