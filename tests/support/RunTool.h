#pragma once
// Running an outside tool of the tests to its end (sqlite3, unzip, a Python
// reader), bounded in time; a tool that does not finish is killed by its id.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ToolResult {
    int exitCode = -1;
    QByteArray out, err;
    bool ok() const { return exitCode == 0; }
};

inline ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
                          int timeoutMs = 30000)
{
    ToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        r.err = "could not start " + program.toUtf8();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = program.toUtf8() + " did not finish";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// The cells of an .xlsx workbook as openpyxl reads them, one line per cell
// holding a value or a format, sheet by sheet in row order:
// "<sheet>!<A1>|<n or s>|<value>|<number format>|<left border style>".
// Numbers are shown with repr() ("7.5", "0"), so "7.5" and 7.5 differ by kind.
inline QStringList readWorkbookCells(const QString& path, QString* error = nullptr)
{
    const ToolResult r = runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            if v is None and c.number_format == 'General' and c.border.left.style is None:
                continue
            kind = 'n' if isinstance(v, (int, float)) else 's'
            text = ('%g' % v if isinstance(v, float) and v == int(v) and abs(v) < 1e15 else repr(v)) if kind == 'n' else ('' if v is None else str(v))
            print('%s!%s|%s|%s|%s|%s' % (ws.title, c.coordinate, kind, text, c.number_format, c.border.left.style or ''))
)"), path});
    if (!r.ok()) {
        if (error)
            *error = QString::fromUtf8(r.err);
        return {};
    }
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
