#pragma once
#include "Expression.h"
#include "ScriptText.h"
#include "VariableLookupAdapter.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <stdexcept>

class Runtime;

// The built-in script procedures. Three of them answer to a second name
// ("Archive_File_csv", "Archive_File_Time", "Таблицу_в_ExcelQ").
enum class ScriptProc : int {
    ShowMessage,            // Показать_сообщение
    ArchiveToCsv,           // Архивировать_в_файл_csv, Archive_File_csv
    ArchiveByTime,          // Архивировать_по_временному_признаку, Archive_File_Time
    ArchiveByTimeDir,       // Арх-ть_по_врем_приз_с_врем_директ
    SaveCsv,                // Save_csv
    ArchiveToDatabase,      // Архивировать_в_базу_данных
    FileToTableByTimeDir,   // Файл_в_таблицу_с_врем_приз_и_врем_директ
    ExcelSlow,              // Таблицу_в_Excel_медленно
    ChartAddPoint,          // Добавить_в_график_точку
    GotoScheme,             // Перейти_на_схему
    ShowIecMbSlave,         // Show_IEC_MB_Slave
    ChartClear,             // Очистить_график
    ChartSaveEmf,           // Сохранить_график_в_рис_EMF
    ChartSaveBmp,           // Сохранить_график_в_рис_BMP_тек_дир
    ChartSaveFile,          // Сохранить_график_в_файл
    TablesMatch,            // Соответствие_таблиц
    JournalToSql,           // TSGurnaltoSQL
    ChangeText,             // Изменить_текст (reads the context text)
    ChartRestoreZoom,       // Восстановить_масштаб_графика
    ChartScrollHorizontal,  // Прокрутить_график_по_горизонт
    ChartScrollVertical,    // Прокрутить_график_по_вертикали
    ChartZoom,              // Изменить_масштаб_графика
    FileToChartByTimeDir,   // Файл_в_график_с_врем_приз_и_врем_директ
    FileToChartToday,       // Файл_в_график_за_сегодня
    ArchiveByTimeToJournal, // Арх-ть_по_врем_приз_в_журнал (reads the context text)
    JournalMessage,         // Записать_в_журнал_сообщение
    PlaySound,              // Проиграть_звук
    WriteOpc,               // Записать_OPC
    WriteModbus,            // Записать_ModBus
    ExcelRemote,            // Таблицу_в_Excel_на_другом_компьютере
    SetNewIntProp,          // SetNewIntProp
    Excel2,                 // Таблицу_в_Excel2
    Excel,                  // Таблицу_в_Excel, Таблицу_в_ExcelQ
    ShowJournal,            // Отобразить_журнал
    WriteVariable,          // Записать_значение_в_переменную
    SetNewStringProp,       // SetNewStringProp
    Fullscreen,             // Fullscreen
    Zoom,                   // Масштаб
    Del0,                   // Del0
    RunProgram,             // Запустить_программу
    Goto,                   // Goto
    WriteValues,            // Записать_значения
    Count
};

// One entry of the name table, in the order names are compared.
struct ScriptName {
    QString name;
    ScriptProc proc;
    bool offered; // offered by the script editors
};

// Thrown by a procedure to give up with a message: the statement ends, the
// rest of its script is not run, and the message is reported.
class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }
private:
    QString m_message;
};

// What a script run reports instead of staying silent. Each distinct
// (kind, key) is reported once until resetReports().
struct ScriptReport {
    enum Kind {
        UnknownName,      // a name that is not in the table (names are case-sensitive)
        Malformed,        // no "(" or no quoted condition: the statement can never run
        NotAvailable,     // the procedure exists but nothing provides it yet
        ConditionFailed,  // the condition could not be evaluated; the statement did not run
        ProcedureFailed,  // the procedure gave up; the rest of the script was not run
        TooDeep,          // scripts calling scripts nested too deep; the statement did not run
    };
    Kind kind;
    QString origin;    // where the script comes from, as the caller named it (may be empty)
    QString statement; // the statement text
    QString name;      // the procedure name as written
    QString message;   // the full Russian text to show or log
};

// The script dispatcher of the main window: runs comma-text lists and
// element scripts, cuts statements, evaluates their conditions and calls the
// procedures. It keeps no state between statements except which problems it
// has reported already; it may be re-entered (a procedure that shows a modal
// box runs a nested event loop in which timers run their scripts).
class ScriptEngine {
public:
    using Procedure = std::function<void(const QStringList& args, const QString& context)>;
    using ReportHook = std::function<void(const ScriptReport& report)>;

    enum class Outcome {
        Blank,           // nothing written: does nothing
        Comment,         // REM ... or // ...: does nothing
        Malformed,       // no arguments
        UnknownName,
        ConditionFalse,  // the condition is not exactly 1
        ConditionFailed, // the condition could not be evaluated
        NotAvailable,    // no procedure registered for that name yet
        Ran,
        ProcedureFailed, // the procedure threw
        TooDeep,
    };

    // Scripts nested deeper than this (a script writing a variable whose
    // on-change script writes back) are refused.
    static constexpr int MaxNesting = 64;
    // Distinct problems remembered per run; past it, one more report says so.
    static constexpr int MaxRememberedReports = 2000;

    // Connects itself to the change operation's on-change script hook of
    // `rt` and disconnects in its destructor.
    explicit ScriptEngine(Runtime& rt);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // The 45 names, in compare order.
    static const QList<ScriptName>& nameTable();
    // The procedure a name stands for; false for a name not in the table.
    static bool procedureOf(const QString& name, ScriptProc& proc);

    // Installs a procedure under one of its names (both names of a
    // procedure with two share it). False for a name not in the table.
    bool registerProcedure(const QString& name, Procedure fn);
    void registerProcedure(ScriptProc proc, Procedure fn);
    bool hasProcedure(ScriptProc proc) const;

    // Where problems go. Without a hook they go to the Qt log (qWarning).
    void setReportHook(ReportHook hook) { m_report = std::move(hook); }
    // Forget what was reported (run mode entered again).
    void resetReports();

    // Runs a comma-text script: each statement in order with the context
    // text. A procedure that gives up ends the run of the rest.
    void RunScriptList(const QString& script, const QString& context, const QString& origin = QString());
    // Cuts and runs one statement.
    Outcome RunScriptStatement(const QString& statement, const QString& context, const QString& origin = QString());
    // Runs an element's action script (line form, its HelpKeyword) line by
    // line with an empty context; a procedure that gives up ends the rest.
    void RunElementScript(const QString& lines, const QString& origin = QString());
    // The on-change script of a variable (also the scheme windows' value
    // operation): stores the current variable (CurVarName, CurVarIndex,
    // CurVarOld, CurVarNew) and runs the script with the new value as
    // context, when the script is longer than 5 characters.
    void RunVariableScript(const QString& name, int index, const QString& previous, const QString& value,
                           const QString& script);
    // Checks the condition (args[0]) and calls the procedure of `name`.
    // The current variable fields are the same after the call as before it,
    // even when the procedure caused other variables' scripts to run.
    Outcome CallScriptProcedure(const QString& name, const QStringList& args, const QString& context,
                                const QString& origin = QString(), const QString& statement = QString());

    // The condition rule: args[0] evaluated with x = y = z = 0, taken to 15
    // significant digits, must read exactly "1". `failed` tells an
    // evaluation that did not succeed (a missing or non-numeric variable
    // included): such a condition never holds.
    bool EvaluateCondition(const QString& condition, bool* failed = nullptr, QString* why = nullptr);
    // The main window's one-shot evaluation for procedures: clears and sets
    // Runtime::LookupErrorFlag, evaluates with x = y = z = 0.
    evalcomp::EvalResult EvaluateExpression(const QString& text);

    // Rebuilds Runtime::PickListNames (variable names in table order, then
    // the names the scheme windows give) and copies the script words for
    // the editors (Runtime::EditorScriptWords).
    void CollectPickListNames();
    // Drawn element names, then the names of static texts, bitmap buttons,
    // charts and date pickers, from the least recently active window to the
    // active one. Wired by the main window; empty when no window is open.
    std::function<QStringList()> SchemePickNames;

    // Argument n (1-based; 1 is the condition) for procedures: a missing one
    // gives up the statement with a ScriptError, which ends the script run.
    static const QString& argument(const QStringList& args, int n);

    // How deep scripts are nested right now (0 outside any run).
    int nesting() const { return m_depth; }
    // True while the innermost run is an element's action script (an
    // operator's click), or an on-change script that such a run caused.
    bool inElementScript() const { return !m_runs.isEmpty() && m_runs.back(); }

private:
    bool report(ScriptReport::Kind kind, const QString& key, const QString& origin, const QString& statement,
                const QString& name, const QString& message);
    Outcome runStatement(const QString& statement, const QString& context, const QString& origin);
    void runList(const QString& script, const QString& context, const QString& origin);

    Runtime& m_rt;
    RuntimeVariableLookup m_lookup;
    std::array<Procedure, static_cast<size_t>(ScriptProc::Count)> m_procs;
    ReportHook m_report;
    QSet<QString> m_reported;
    bool m_overflowReported = false;
    int m_depth = 0;
    bool m_connected = false;
    QList<bool> m_runs; // per run in progress: is it an element's action script

};
