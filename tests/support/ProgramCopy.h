#pragma once
// The built program as a user runs it: copied into a folder of its own (the
// program reads "load.ini" and writes its files beside itself), started with
// no display, its output and errors in one channel. For tests compiled with
// KORVEX_BINARY, the path of the built program.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The program's copy in `folder`; empty when it cannot be made.
inline QString copyKorvexInto(const QString& folder)
{
    const QString exe = folder + QStringLiteral("/Korvex");
    QFile::remove(exe);
    return QFile::copy(QStringLiteral(KORVEX_BINARY), exe) ? exe : QString();
}

// Sets `program` up to run without a display, in `workDir`, with its output
// and errors merged.
inline void runOffscreen(QProcess& program, const QString& workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workDir);
    program.setProcessChannelMode(QProcess::MergedChannels);
}
