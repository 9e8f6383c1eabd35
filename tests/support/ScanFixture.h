/*
 * Runs a Runtime in process mode with no window, with every outward callback of its change
 * pipeline and scan swapped for a lambda that appends readable text to a string list, so tests
 * check those lists. SetUp wires the callbacks and installs the journal recorder, and TearDown
 * removes it before the fixture ends. add registers a variable, and settle marks current values as
 * already seen.
 */
#pragma once
// A runtime with its change operation and scan, driven without a window: the
// outputs record what reaches them.
#include "ChangePipeline.h"
#include "EventJournal.h"
#include "Runtime.h"
#include "ScanCycle.h"

#include <QObject>
#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

// One record per script-list call, holding the runtime's current-variable fields as they stood
// during that call.
struct ScriptRun {
    QString script, value, curName, curOld, curNew;
    int curIndex = 0;
};

// The event journal lines of changes as "name=value".
struct JournalLines : RecordingEventJournal {
    QStringList* lines = nullptr;
    void WriteEventJournal(const QString& n, int i, bool plain, const QString& t, const QString& v) override
    {
        RecordingEventJournal::WriteEventJournal(n, i, plain, t, v);
        // The base class still records every entry; only non-plain ones land in the list.
        if (!plain && lines)
            *lines << n + "=" + v;
    }
};

struct ScanFixture : ::testing::Test {
    Runtime rt;
    // These references are bound while the fixture is built, so rt must stay declared before them.
    ChangePipeline& pipe = rt.pipeline();
    ScanCycle& scan = rt.scan();
    QList<ScriptRun> scripts;
    QStringList bound, trend, journal, sql, formulaErrors, exceptions, oldPath;
    QObject control;
    JournalLines m_journal;

    void SetUp() override
    {
        rt.ProcessMode = true;
        // A no-op, so a scan never runs the event loop from inside a test.
        scan.processEvents = [] {};
        pipe.RunScriptList = [this](const QString& s, const QString& v) {
            scripts.append({s, v, rt.CurVarName, rt.CurVarOld, rt.CurVarNew, rt.CurVarIndex});
        };
        pipe.UpdateBoundComponents = [this](const QList<QPointer<QObject>>& list, const QString& v, const QString& n) {
            bound << QStringLiteral("%1=%2 (%3)").arg(n, v).arg(list.size());
        };
        pipe.WriteTrendRecord = [this](const QString& n, int, bool valid, double v) {
            trend << QStringLiteral("%1=%2%3").arg(n).arg(v).arg(valid ? "" : " invalid");
        };
        m_journal.lines = &journal;
        // Points at a member of this fixture, hence the reset in TearDown.
        setEventJournal(&m_journal);
        pipe.TSGurnaltoSQL = [this](const QStringList& args) { sql << args.join(QLatin1Char('|')); };
        pipe.ReportFormulaError = [this](const QString& n, const QString&, const QString& m) {
            formulaErrors << n + ": " + m;
        };
        scan.ReportException = [this](const QString& m, const QString&) { exceptions << m; };
        // Logs the old-path line current at posting time; the WriteDone callback is never invoked,
        // so no write completes.
        scan.PostModbusCoilWrite = [this](int r, int v, WriteDone) {
            oldPath << QStringLiteral("coil %1=%2 line %3").arg(r).arg(v).arg(scan.CurrentOldPathLine);
        };
        scan.PostModbusRegisterWrite = [this](int r, int v, WriteDone) {
            oldPath << QStringLiteral("reg %1=%2 line %3").arg(r).arg(v).arg(scan.CurrentOldPathLine);
        };
    }

    void TearDown() override { setEventJournal(nullptr); }

    int add(const QString& name, quint8 type, const QString& value = QString(), const QString& formula = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.slot = type;
        v.ValueStr = value;
        v.RunFormula = formula;
        const int i = rt.vars().add(v);
        // Variable indices start at 1, as settle's loop from 1 to count relies on.
        EXPECT_GT(i, 0);
        return i;
    }
    Tx2& var(int i) { return rt.vars().at(i); }
    int scriptsFor(const QString& name) const
    {
        int n = 0;
        for (const ScriptRun& r : scripts)
            n += r.curName == name;
        return n;
    }
    // Marks every current value as seen, as after a scan.
    void settle()
    {
        for (int i = 1; i <= rt.vars().count(); ++i)
            rt.vars().prevValue(i) = var(i).ValueStr;
    }
};

inline quint32 floatBits(float f)
{
    // memcpy copies the float's raw bits, e.g. 1.0f gives 0x3F800000.
    quint32 b;
    std::memcpy(&b, &f, 4);
    return b;
}
