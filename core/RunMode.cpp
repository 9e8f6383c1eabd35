/*
 * Switches the program between edit and run mode as fixed sequences of named steps. Entering runs
 * enterStepNames() in order and leaving runs leaveStepNames(). For each step, run() first does the
 * step's built-in work from builtIn() and then runs the action installed under that name with
 * setAction(), so an installed action sees the built-in changes already made. A step that throws
 * is reported through m_report, and the sequence carries on with the next step. Leaving is gated
 * by the edit password. Ini-file variables are read during the ReadIniVariables step and written
 * on request through WriteIniVariable().
 */
#include "RunMode.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "Dialogs.h"
#include "ExceptionLog.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "IniFile.h"
#include "Paths.h"
#include "Runtime.h"
#include "ValueTexts.h"

#include <QDir>

RunModeSequence::RunModeSequence(Runtime& runtime)
    : m_rt(runtime)
{
}

// The names are the keys that setAction() accepts, and their order is the order run() follows.
// Eleven of these steps also have built-in work in builtIn(); the rest act only through installed
// actions. The static list is built once, on the first call.
const QStringList& RunModeSequence::enterStepNames()
{
    static const QStringList names = {
        QStringLiteral("ClearSubstitution"),        //  1 value and quality blocks off
        QStringLiteral("PrepareRunStart"),          //  2 CSV flag off, grab handles, start-up flag, alarm tables
        QStringLiteral("RunMenusAndOpcTimer"),      //  3 OPC read timer on, run-mode menus
        QStringLiteral("ReadIniVariables"),         //  4
        QStringLiteral("ResetMeterFlags"),          //  5 scheme items counted, pause and busy flags cleared
        QStringLiteral("CopyOldPathLines"),         //  6 lines and meters into the thread's tables
        QStringLiteral("StartMeterThread"),         //  7
        QStringLiteral("StatusBarAndRepaint"),      //  8
        QStringLiteral("StartSpreadsheetTimer"),    //  9
        QStringLiteral("ProcessModeOn"),            // 10 ProcessMode, caption "Korvex - Процесс"
        QStringLiteral("GraphShownFlags"),          // 11
        QStringLiteral("EnableScriptTimers"),       // 12
        QStringLiteral("BuildBindingLists"),        // 13
        QStringLiteral("SchemeWindowsRunMode"),     // 14 dragging off, DDE links open
        QStringLiteral("OpcConnect"),               // 15
        QStringLiteral("ClearOpcReadFlags"),        // 16
        QStringLiteral("StartupScript"),            // 17
        QStringLiteral("StartChartTimers"),         // 18
        QStringLiteral("OpcReadSync"),              // 19
        QStringLiteral("ShowSchemeSurfaces"),       // 20
        QStringLiteral("CopyRunFormulas"),          // 21
        QStringLiteral("RepaintSchemes"),           // 22
        QStringLiteral("PrepareArchiveList"),       // 23
        QStringLiteral("StartDataToFil"),           // 24
        QStringLiteral("StartModbusSlave"),         // 25
        QStringLiteral("RunStartTime"),             // 26 counter 0, ProcessStart, CSV flag on
        QStringLiteral("BindModbusMasterVariables"),// 27
        QStringLiteral("StartModbusPolling"),       // 28
        QStringLiteral("StartIecServer"),           // 29
        QStringLiteral("StartDmzLink"),             // 30
        QStringLiteral("StartHttpServer"),          // 31
        QStringLiteral("BuildGroupList"),           // 32
        QStringLiteral("UpdateMeasurementTableFlag"),// 33
        QStringLiteral("ClearJournalViewerFlag"),   // 34 Closing off
        QStringLiteral("StartScanTimer"),           // 35
    };
    return names;
}

// Run in this order when leaving. Only ProcessModeOff and ClearAutostart have built-in work; every
// other step here does something only if an action is installed for it.
const QStringList& RunModeSequence::leaveStepNames()
{
    static const QStringList names = {
        QStringLiteral("EditMenusAndOpcTimer"),     //  3 window menu, OPC read timer off, edit menus
        QStringLiteral("StopMeterThread"),          //  4
        QStringLiteral("StopOpcConnectThread"),     //  5
        QStringLiteral("ProcessModeOff"),           //  6 status bar, timers off, caption
        QStringLiteral("StopChartTimers"),          //  7
        QStringLiteral("SchemeWindowsEditMode"),    //  8 dragging on, DDE links closed
        QStringLiteral("OpcDisconnect"),            //  9
        QStringLiteral("DisableScriptTimers"),      // 10
        QStringLiteral("ClearAutostart"),           // 11
        QStringLiteral("ShowSchemeSurfacesAgain"),  // 12
        QStringLiteral("CloseModbusTcpSlave"),      // 13
        QStringLiteral("StopModbusPolling"),        // 14
        QStringLiteral("StopIecServer"),            // 15
        QStringLiteral("StopDmzLink"),
        QStringLiteral("StopHttpServer"),
    };
    return names;
}

// A name found in neither list is logged and collected in m_refused rather than stored, so a
// misspelled step name cannot quietly install an action that never runs.
bool RunModeSequence::setAction(const QString& step, std::function<void()> action)
{
    if (!enterStepNames().contains(step) && !leaveStepNames().contains(step)) {
        qWarning("run mode: no step is named \"%s\"; its action is not installed", qUtf8Printable(step));
        m_refused << step;
        return false;
    }
    m_actions.insert(step, std::move(action));
    return true;
}

bool RunModeSequence::hasAction(const QString& step) const
{
    // value() returns an empty std::function for a name never installed, so that case and an
    // installed but empty function both count as no action.
    return m_actions.value(step) != nullptr;
}

namespace {

// What a device feeds (an OPC item, an old-path line, a Modbus window
// register, a meter) or the scan reads or computes (a text file's line, a
// formula): nothing of it is known before a read.
bool fedBySource(const Tx2& v)
{
    // A text-file variable counts only when it has a path and a line number above 0. A formula
    // variable always counts, and device-fed variables are recognised by isDeviceFedVariable().
    return isDeviceFedVariable(v)
        || (v.slot == VarType::TextFile && !v.Path.isEmpty() && v.LineNo > 0) || v.slot == VarType::Formula;
}

// As a run starts, before any device is polled or any file read, a value
// the project kept is not the source's: each such variable reads "???"
// until a read gives it.
void markUnreadValues(VariableTable& vars)
{
    // Indices run from 1 to count(). Only ValueStr is changed here and prevValue is left as it
    // was, so showUnreadValues() can later tell which variables were marked here.
    for (int i = 1; i <= vars.count(); ++i)
        if (fedBySource(vars.at(i)))
            vars.at(i).ValueStr = ValueText::Missing;
}

// Once the bound controls are known, the values still unread are shown
// (the change operation), unless a read came first. A control whose value
// the first scan is still to show (or that is unknown) shows "???" until
// then, not what its scheme file stored: no number, no needle, no state.
void showUnreadValues(Runtime& rt)
{
    VariableTable& vars = rt.vars();
    ChangePipeline& pipe = rt.pipeline();
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (fedBySource(v) && v.ValueStr == ValueText::Missing && vars.prevValue(i) != ValueText::Missing) {
            // These are copied before the call because the change operation may alter the table
            // that v refers to, as the recheck below assumes.
            const QString name = v.Perem, script = v.Script, previous = vars.prevValue(i), value = v.ValueStr;
            rt.ProcessVariableChange(name, i, script, previous, value);
            // prevValue is updated only when index i still holds the same variable by name after
            // the change operation.
            if (vars.validIndex(i) && vars.at(i).Perem == name)
                vars.prevValue(i) = vars.at(i).ValueStr;
            continue;
        }
        // Every other variable matters here only when it has bound controls and a control updater
        // is installed.
        if (v.BoundList.isEmpty() || !pipe.UpdateBoundComponents)
            continue;
        if (vars.prevValue(i) != v.ValueStr || v.ValueStr == ValueText::Missing) {
            const QList<QPointer<QObject>> bound = v.BoundList;
            const QString name = v.Perem;
            pipe.UpdateBoundComponents(bound, ValueText::Missing, name);
        }
    }
}

} // namespace

void RunModeSequence::builtIn(const QString& step)
{
    // A name with no branch below, and any unknown name, does nothing here. run() still calls the
    // installed action afterwards.
    VariableTable& vars = m_rt.vars();
    if (step == QLatin1String("ClearSubstitution")) {
        for (int i = 1; i <= vars.count(); ++i) {
            vars.at(i).ValueBlocked = 0;
            vars.at(i).QualityBlocked = 0;
        }
    } else if (step == QLatin1String("PrepareRunStart")) {
        // CSV writing stays off through the rest of the start and is switched back on only by
        // RunStartTime.
        CsvRunFlag = false;
        m_rt.StartupFlag = true;
        m_rt.alarms().PrepareRunStart();
        m_rt.EndWriteFailureEpisodes();
        // Values are marked unread here, well before BuildBindingLists shows them on the controls.
        markUnreadValues(vars);
    } else if (step == QLatin1String("ReadIniVariables")) {
        ReadIniVariables();
    } else if (step == QLatin1String("CopyOldPathLines")) {
        // The stored count itself is lowered, so the copy below stays within OldPathLinesUsable
        // entries, from 1 to the count.
        if (m_rt.OldPathLineCount > OldPathLinesUsable)
            m_rt.OldPathLineCount = OldPathLinesUsable;
        for (int i = 1; i <= m_rt.OldPathLineCount; ++i) {
            // Every field but the line name.
            m_rt.ThreadLines[static_cast<size_t>(i)] = m_rt.OldPathLines[static_cast<size_t>(i)];
        }
    } else if (step == QLatin1String("ProcessModeOn")) {
        m_rt.ProcessMode = true;
    } else if (step == QLatin1String("BuildBindingLists")) {
        m_rt.BuildBindingLists();
        // This must follow BuildBindingLists(), because it reads each variable's BoundList.
        showUnreadValues(m_rt);
    } else if (step == QLatin1String("CopyRunFormulas")) {
        // OPC variables run from their ItemName, and text-file variables keep their RunFormula
        // unchanged. Every other kind takes its Path.
        for (int i = 1; i <= vars.count(); ++i) {
            Tx2& v = vars.at(i);
            if (v.slot == VarType::Opc)
                v.RunFormula = v.ItemName;
            else if (v.slot != VarType::TextFile)
                v.RunFormula = v.Path;
        }
    } else if (step == QLatin1String("StartModbusSlave")) {
        // The channels themselves are opened by the slave's own action; they
        // serve from the start what the mapping says the variables hold now.
        MapSlaveVariables(vars, m_rt.SlaveSettings);
        // The slave images are refilled after the mapping, so the first request is answered from
        // the current values.
        m_rt.pipeline().RefillSlaveImages();
    } else if (step == QLatin1String("RunStartTime")) {
        // This resets the file-name counter, stamps the process start time and switches CSV
        // writing back on.
        NameUpdateFileCounter = 0;
        m_rt.ProcessStart = QDateTime::currentDateTime();
        CsvRunFlag = true;
    } else if (step == QLatin1String("UpdateMeasurementTableFlag")) {
        m_rt.archive().UpdateMeasurementTableFlag();
    } else if (step == QLatin1String("ClearJournalViewerFlag")) {
        m_rt.JournalViewerOpen = false;
        m_rt.Closing = false;
    } else if (step == QLatin1String("ProcessModeOff")) {
        m_rt.ProcessMode = false;
    } else if (step == QLatin1String("ClearAutostart")) {
        m_rt.Avtozapusk = false;
    }
}

// For each step the order is: trace, then built-in work, then the installed action. If the
// built-in work throws, that step's action is skipped. The error is reported with the step name,
// and the remaining steps still run.
void RunModeSequence::run(const QStringList& names)
{
    for (const QString& step : names) {
        if (m_trace)
            m_trace(step);
        try {
            builtIn(step);
            if (auto fn = m_actions.value(step))
                fn();
        } catch (const std::exception& e) {
            if (m_report)
                m_report(step, kvx::exceptionMessage(e), kvx::exceptionClassName(e));
        } catch (...) {
            if (m_report)
                m_report(step, QStringLiteral("неизвестная ошибка"), QStringLiteral("Exception"));
        }
    }
}

bool RunModeSequence::N19Click()
{
    // Entering twice does nothing: the call is refused while process mode is on.
    if (m_rt.ProcessMode)
        return false;
    run(enterStepNames());
    return true;
}

bool RunModeSequence::N20Click()
{
    // The flag is cleared first so that a cancel from an earlier prompt does not end this gate at
    // once.
    EditPasswordCancelled = false;
    // With extraTries 2, the user gets three tries at the password.
    if (!m_rt.ProcessMode || !EditPasswordGate(2))
        return false;
    run(leaveStepNames());
    return true;
}

bool RunModeSequence::AskEditPassword(const QString& digest)
{
    QString typed;
    // A cancelled prompt wipes whatever was typed and sets EditPasswordCancelled, which makes
    // EditPasswordGate() stop after its warning. The typed text is also wiped after the
    // comparison.
    if (!kvx::dialogs().passwordQuery(QStringLiteral("Введите пароль"), QStringLiteral("Введите пароль:"), typed)) {
        wipePassword(typed);
        EditPasswordCancelled = true;
    }
    const bool match = passwordMatches(typed, digest);
    wipePassword(typed);
    return match;
}

bool RunModeSequence::EditPasswordGate(int extraTries)
{
    // With no stored digest, or while the program is closing, the gate passes without asking.
    if (m_rt.EditPasswordDigest.isEmpty() || m_rt.Closing)
        return true;
    int wrong = 0;
    for (;;) {
        if (AskEditPassword(m_rt.EditPasswordDigest))
            return true;
        ++wrong;
        kvx::dialogs().messageBox(QStringLiteral("Неверный пароль"), QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        // For example, with extraTries 2, the third wrong answer makes wrong equal 3, which is
        // above 2, so the gate returns false. A cancel stops it after the first warning.
        if (wrong > extraTries || EditPasswordCancelled)
            return false;
    }
}

void RunModeSequence::ReadIniVariables()
{
    // Relative ini paths are resolved against m_iniFolder, or against the executable's folder when
    // m_iniFolder is empty.
    const QString folder = m_iniFolder.isEmpty() ? kvx::executableDir() : m_iniFolder;
    VariableTable& vars = m_rt.vars();
    // Each ini file is opened once per call, keyed by its resolved path, and shared by every
    // variable that names it.
    QHash<QString, kvx::IniFile> files;
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.slot != VarType::IniFile)
            continue;
        // A blocked variable shows its substitute value instead of reading its file.
        if (v.ValueBlocked) {
            v.ValueStr = kvx::FloatToStr(v.SubstValue);
            continue;
        }
        const QString path = kvx::resolveStoredPath(v.AppName, folder);
        if (path.isEmpty()) {
            v.ValueStr = ValueText::Missing;
            continue;
        }
        auto it = files.find(path);
        if (it == files.end())
            it = files.insert(path, kvx::IniFile(path));
        if (it->contains(v.TopicName, v.ItemName))
            v.ValueStr = it->readString(v.TopicName, v.ItemName);
        else
            v.ValueStr = ValueText::Missing;
    }
}

void RunModeSequence::WriteIniVariable(const QString& name, const QString& value)
{
    if (name.isEmpty())
        return;
    double number = 0;
    // Only "True", "False" or a number is written. "True" becomes 1 and is written as
    // FloatToStr(1). Anything else returns before any file is touched.
    if (value == QLatin1String("True"))
        number = 1;
    else if (value == QLatin1String("False"))
        number = 0;
    else if (!kvx::TryStrToFloat(value, number))
        return;
    const QString folder = m_iniFolder.isEmpty() ? kvx::executableDir() : m_iniFolder;
    VariableTable& vars = m_rt.vars();
    // Every ini variable with this name is written, and each one opens, writes and saves its own
    // file separately.
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.slot != VarType::IniFile || v.Perem != name)
            continue;
        const QString path = kvx::resolveStoredPath(v.AppName, folder);
        if (path.isEmpty())
            continue;
        kvx::IniFile ini(path);
        ini.writeString(v.TopicName, v.ItemName, kvx::FloatToStr(number));
        ini.save();
    }
}
