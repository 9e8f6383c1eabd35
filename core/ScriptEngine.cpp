/*
 * Dispatches script statements to registered procedures. A list, an element script or a variable's
 * on-change script is cut into statements, and each one goes through runStatement to
 * CallScriptProcedure. That method checks the arguments, looks the name up in the static name
 * table, evaluates the first argument as a condition and calls the Procedure stored in m_procs for
 * that ScriptProc. Problems go through report, which remembers each kind-and-key pair in
 * m_reported until resetReports. A procedure may re-enter the engine: m_depth caps nesting, m_runs
 * stacks whether each run is an element script, and the Runtime's current-variable fields are
 * saved and restored around every call.
 */
#include "ScriptEngine.h"

#include "ChangePipeline.h"
#include "Formats.h"
#include "Runtime.h"

#include <QHash>
#include <QtDebug>

#include <cmath>
#include <exception>

namespace {

// Key that deduplicates NotAvailable reports: the enum's integer value as text. Two names for one
// procedure, such as Archive_File_csv and its Russian name, therefore share a single report.
QString procIndexKey(ScriptProc p)
{
    return QString::number(static_cast<int>(p));
}

// Counts one level of procedure calls while it lives.
class DepthGuard {
public:
    // Increments the referenced counter on construction and decrements it on destruction, so
    // m_depth is restored even when the procedure throws and a catch block in CallScriptProcedure
    // runs.
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
private:
    int& m_depth;
};

QString prefix(const QString& origin)
{
    // Every report message starts with this prefix; a non-empty origin is inserted in parentheses.
    return origin.isEmpty() ? QStringLiteral("Скрипт: ") : QStringLiteral("Скрипт (%1): ").arg(origin);
}

} // namespace

const QList<ScriptName>& ScriptEngine::nameTable()
{
    // Function-local static, built on first call. Its order is the compare order, and the third
    // field marks whether editors offer the name. ArchiveToCsv, ArchiveByTime and Excel each
    // appear under two names, so the table has more rows than ScriptProc has values.
    static const QList<ScriptName> table = {
        {QStringLiteral("Показать_сообщение"), ScriptProc::ShowMessage, true},
        {QStringLiteral("Архивировать_в_файл_csv"), ScriptProc::ArchiveToCsv, true},
        {QStringLiteral("Archive_File_csv"), ScriptProc::ArchiveToCsv, true},
        {QStringLiteral("Архивировать_по_временному_признаку"), ScriptProc::ArchiveByTime, true},
        {QStringLiteral("Archive_File_Time"), ScriptProc::ArchiveByTime, true},
        {QStringLiteral("Арх-ть_по_врем_приз_с_врем_директ"), ScriptProc::ArchiveByTimeDir, true},
        {QStringLiteral("Save_csv"), ScriptProc::SaveCsv, false},
        {QStringLiteral("Архивировать_в_базу_данных"), ScriptProc::ArchiveToDatabase, true},
        {QStringLiteral("Файл_в_таблицу_с_врем_приз_и_врем_директ"), ScriptProc::FileToTableByTimeDir, true},
        {QStringLiteral("Таблицу_в_Excel_медленно"), ScriptProc::ExcelSlow, true},
        {QStringLiteral("Добавить_в_график_точку"), ScriptProc::ChartAddPoint, true},
        {QStringLiteral("Перейти_на_схему"), ScriptProc::GotoScheme, true},
        {QStringLiteral("Show_IEC_MB_Slave"), ScriptProc::ShowIecMbSlave, true},
        {QStringLiteral("Очистить_график"), ScriptProc::ChartClear, true},
        {QStringLiteral("Сохранить_график_в_рис_EMF"), ScriptProc::ChartSaveEmf, true},
        {QStringLiteral("Сохранить_график_в_рис_BMP_тек_дир"), ScriptProc::ChartSaveBmp, true},
        {QStringLiteral("Сохранить_график_в_файл"), ScriptProc::ChartSaveFile, true},
        {QStringLiteral("Соответствие_таблиц"), ScriptProc::TablesMatch, true},
        {QStringLiteral("TSGurnaltoSQL"), ScriptProc::JournalToSql, true},
        {QStringLiteral("Изменить_текст"), ScriptProc::ChangeText, true},
        {QStringLiteral("Восстановить_масштаб_графика"), ScriptProc::ChartRestoreZoom, true},
        {QStringLiteral("Прокрутить_график_по_горизонт"), ScriptProc::ChartScrollHorizontal, true},
        {QStringLiteral("Прокрутить_график_по_вертикали"), ScriptProc::ChartScrollVertical, true},
        {QStringLiteral("Изменить_масштаб_графика"), ScriptProc::ChartZoom, true},
        {QStringLiteral("Файл_в_график_с_врем_приз_и_врем_директ"), ScriptProc::FileToChartByTimeDir, true},
        {QStringLiteral("Файл_в_график_за_сегодня"), ScriptProc::FileToChartToday, true},
        {QStringLiteral("Арх-ть_по_врем_приз_в_журнал"), ScriptProc::ArchiveByTimeToJournal, true},
        {QStringLiteral("Записать_в_журнал_сообщение"), ScriptProc::JournalMessage, true},
        {QStringLiteral("Проиграть_звук"), ScriptProc::PlaySound, true},
        {QStringLiteral("Записать_OPC"), ScriptProc::WriteOpc, true},
        {QStringLiteral("Записать_ModBus"), ScriptProc::WriteModbus, true},
        {QStringLiteral("Таблицу_в_Excel_на_другом_компьютере"), ScriptProc::ExcelRemote, true},
        {QStringLiteral("SetNewIntProp"), ScriptProc::SetNewIntProp, true},
        {QStringLiteral("Таблицу_в_Excel2"), ScriptProc::Excel2, false},
        {QStringLiteral("Таблицу_в_Excel"), ScriptProc::Excel, true},
        {QStringLiteral("Таблицу_в_ExcelQ"), ScriptProc::Excel, true},
        {QStringLiteral("Отобразить_журнал"), ScriptProc::ShowJournal, true},
        {QStringLiteral("Записать_значение_в_переменную"), ScriptProc::WriteVariable, true},
        {QStringLiteral("SetNewStringProp"), ScriptProc::SetNewStringProp, true},
        {QStringLiteral("Fullscreen"), ScriptProc::Fullscreen, true},
        {QStringLiteral("Масштаб"), ScriptProc::Zoom, true},
        {QStringLiteral("Del0"), ScriptProc::Del0, true},
        {QStringLiteral("Запустить_программу"), ScriptProc::RunProgram, true},
        {QStringLiteral("Goto"), ScriptProc::Goto, true},
        {QStringLiteral("Записать_значения"), ScriptProc::WriteValues, true},
    };
    return table;
}

bool ScriptEngine::procedureOf(const QString& name, ScriptProc& proc)
{
    // The names are distinct, so a hash finds the same entry as a search in
    // table order.
    static const QHash<QString, ScriptProc> index = [] {
        // QHash::insert replaces an existing key, so a name added to the table twice would map to
        // its later row here.
        QHash<QString, ScriptProc> h;
        for (const ScriptName& n : nameTable())
            h.insert(n.name, n.proc);
        return h;
    }();
    // The lookup is exact and case-sensitive; proc is left untouched when the name is not found.
    const auto it = index.constFind(name);
    if (it == index.constEnd())
        return false;
    proc = it.value();
    return true;
}

ScriptEngine::ScriptEngine(Runtime& rt)
    : m_rt(rt)
    , m_lookup(rt)
{
    // On-change scripts belong to the run that changed the variable.
    m_rt.pipeline().RunScriptList = [this](const QString& script, const QString& value) {
        // The lambda captures this, and the origin is the runtime's current variable name at the
        // moment the pipeline calls the hook.
        runList(script, value, m_rt.CurVarName);
    };
    // Remembered so the destructor clears only a hook this engine installed.
    m_connected = true;
}

ScriptEngine::~ScriptEngine()
{
    // Clears the hook so the pipeline cannot call a destroyed engine through the captured this
    // pointer.
    if (m_connected)
        m_rt.pipeline().RunScriptList = nullptr;
}

// Translates a table name into its ScriptProc and fills that slot. Registering under either name
// of a two-name procedure therefore replaces the same function.
bool ScriptEngine::registerProcedure(const QString& name, Procedure fn)
{
    ScriptProc p;
    if (!procedureOf(name, p))
        return false;
    registerProcedure(p, std::move(fn));
    return true;
}

void ScriptEngine::registerProcedure(ScriptProc proc, Procedure fn)
{
    const int i = static_cast<int>(proc);
    // Out-of-range values, Count included, are ignored rather than indexing past m_procs.
    if (i < 0 || i >= static_cast<int>(ScriptProc::Count))
        return;
    m_procs[static_cast<size_t>(i)] = std::move(fn);
}

bool ScriptEngine::hasProcedure(ScriptProc proc) const
{
    const int i = static_cast<int>(proc);
    // True only for an in-range value whose slot holds a non-empty std::function.
    return i >= 0 && i < static_cast<int>(ScriptProc::Count) && bool(m_procs[static_cast<size_t>(i)]);
}

void ScriptEngine::resetReports()
{
    // After this, every kind and key can be reported again, and the overflow notice can appear
    // once more.
    m_reported.clear();
    m_overflowReported = false;
}

bool ScriptEngine::report(ScriptReport::Kind kind, const QString& key, const QString& origin,
                          const QString& statement, const QString& name, const QString& message)
{
    // Kind and key are joined by U+001F so the numeric kind stays apart from the key: kind 0 with
    // key "X" becomes "0", U+001F, "X".
    const QString fullKey = QString::number(int(kind)) + QChar(0x1f) + key;
    // A problem already reported is dropped silently and the method returns false.
    if (m_reported.contains(fullKey))
        return false;
    ScriptReport r{kind, origin, statement, name, prefix(origin) + message};
    // Once MaxRememberedReports keys are held, new keys are no longer stored. The first such
    // report is replaced by one overflow notice, and later new ones are dropped until
    // resetReports.
    if (m_reported.size() >= MaxRememberedReports) {
        if (m_overflowReported)
            return false;
        m_overflowReported = true;
        r.message = QStringLiteral("Скрипт: слишком много разных ошибок в скриптах, "
                                   "дальнейшие сообщения не выводятся");
    } else {
        m_reported.insert(fullKey);
    }
    // Without a hook, the message goes unquoted to the Qt warning log.
    if (m_report)
        m_report(r);
    else
        qWarning().noquote() << r.message;
    return true;
}

namespace {

// Marks a run in progress and its kind while it lives.
class RunKind {
public:
    // Pushes the run's kind (true for an element script) onto m_runs and pops it on destruction.
    // inElementScript thus sees the innermost run, even across exceptions and nested runs.
    RunKind(QList<bool>& runs, bool element) : m_runs(runs) { m_runs.append(element); }
    ~RunKind() { m_runs.removeLast(); }
    RunKind(const RunKind&) = delete;
    RunKind& operator=(const RunKind&) = delete;
private:
    QList<bool>& m_runs;
};

} // namespace

void ScriptEngine::RunScriptList(const QString& script, const QString& context, const QString& origin)
{
    // Marked as not an element script. On-change scripts that arrive through the pipeline hook
    // call runList directly and push nothing, so they inherit the kind of the run that caused
    // them.
    const RunKind kind(m_runs, false);
    runList(script, context, origin);
}

void ScriptEngine::runList(const QString& script, const QString& context, const QString& origin)
{
    // Only ProcedureFailed stops the list. Blank, comment, malformed, unknown, false or
    // failed-condition statements let the next statement run.
    const QStringList items = script::ReadCommaText(script);
    for (const QString& item : items) {
        if (runStatement(item, context, origin) == Outcome::ProcedureFailed)
            break;
    }
}

void ScriptEngine::RunElementScript(const QString& lines, const QString& origin)
{
    const RunKind kind(m_runs, true);
    // Element scripts are split into lines instead of comma text, and they always run with an
    // empty context.
    const QStringList items = script::SplitScriptLines(lines);
    for (const QString& item : items) {
        if (runStatement(item, QString(), origin) == Outcome::ProcedureFailed)
            break;
    }
}

ScriptEngine::Outcome ScriptEngine::RunScriptStatement(const QString& statement, const QString& context,
                                                       const QString& origin)
{
    // Pushes nothing onto m_runs, so the statement counts as part of whatever run is innermost.
    return runStatement(statement, context, origin);
}

ScriptEngine::Outcome ScriptEngine::runStatement(const QString& statement, const QString& context,
                                                 const QString& origin)
{
    // Blank and comment checks come before cutting, so such statements are never reported.
    if (script::IsBlankStatement(statement))
        return Outcome::Blank;
    if (script::IsCommentStatement(statement))
        return Outcome::Comment;
    const script::ScriptStatement st = script::CutScriptStatement(statement);
    return CallScriptProcedure(st.name, st.args, context, origin, statement);
}

ScriptEngine::Outcome ScriptEngine::CallScriptProcedure(const QString& name, const QStringList& args,
                                                        const QString& context, const QString& origin,
                                                        const QString& statementIn)
{
    // When a caller passes only a name and arguments, the name serves as the statement text in
    // messages and dedupe keys.
    const QString statement = statementIn.isEmpty() ? name : statementIn;

    // Without a quoted condition, or with a name outside the table, the
    // statement can never run, whatever its condition.
    if (args.isEmpty()) {
        // Keyed by the whole statement, so each distinct malformed statement is reported once per
        // reset.
        report(ScriptReport::Malformed, statement, origin, statement, name,
               QStringLiteral("оператор без условия в кавычках не выполняется, нужно Имя(\"условие\", ...): %1")
                   .arg(statement));
        return Outcome::Malformed;
    }
    ScriptProc proc;
    if (!procedureOf(name, proc)) {
        // Keyed by the name alone, so one unknown name is reported once however many statements
        // use it.
        report(ScriptReport::UnknownName, name, origin, statement, name,
               QStringLiteral("неизвестная процедура «%1» (имена различают регистр букв): %2").arg(name, statement));
        return Outcome::UnknownName;
    }

    bool failed = false;
    QString why;
    // Only args[0] is evaluated. The procedure still receives the whole list, condition included,
    // which is why argument() counts the condition as argument 1.
    const bool holds = EvaluateCondition(args.front(), &failed, &why);
    if (failed) {
        report(ScriptReport::ConditionFailed, args.front(), origin, statement, name,
               QStringLiteral("не удалось вычислить условие «%1» (%2), оператор не выполнен: %3")
                   .arg(args.front(), why, statement));
        return Outcome::ConditionFailed;
    }
    // A false condition is the normal way to skip a statement and is never reported.
    if (!holds)
        return Outcome::ConditionFalse;

    // A copy: the procedure may be replaced while it runs (nested loops).
    const Procedure fn = m_procs[static_cast<size_t>(proc)];
    if (!fn) {
        // Keyed by procIndexKey, so both names of a two-name procedure share this report.
        report(ScriptReport::NotAvailable, procIndexKey(proc), origin, statement, name,
               QStringLiteral("процедура «%1» пока недоступна в этой версии, оператор не выполнен: %2")
                   .arg(name, statement));
        return Outcome::NotAvailable;
    }
    // Checked before the call. With m_depth already at MaxNesting (64), the statement is refused,
    // so at most 64 procedure calls are active at once.
    if (m_depth >= MaxNesting) {
        report(ScriptReport::TooDeep, statement, origin, statement, name,
               QStringLiteral("скрипты вызывают друг друга слишком глубоко (%1 уровней), оператор не выполнен: %2")
                   .arg(MaxNesting)
                   .arg(statement));
        return Outcome::TooDeep;
    }

    // Scripts run by the procedure (a write whose on-change script runs)
    // set the current variable; the rest of this script still means its own.
    struct CurrentVariable {
        explicit CurrentVariable(Runtime& r)
            : rt(r), name(r.CurVarName), old(r.CurVarOld), now(r.CurVarNew), index(r.CurVarIndex) {}
        CurrentVariable(const CurrentVariable&) = delete;
        CurrentVariable& operator=(const CurrentVariable&) = delete;
        Runtime& rt;
        const QString name, old, now;
        const qint32 index;
        // Runs on return and on throw, so statements after this call see the variable that their
        // own run set.
        ~CurrentVariable()
        {
            rt.CurVarName = name;
            rt.CurVarIndex = index;
            rt.CurVarOld = old;
            rt.CurVarNew = now;
        }
    };

    QString error;
    try {
        // keep is declared before guard, so it is destroyed after guard. Both are gone before any
        // catch handler runs, so reports see the restored fields and depth.
        const CurrentVariable keep(m_rt);
        DepthGuard guard(m_depth);
        fn(args, context);
        return Outcome::Ran;
    } catch (const ScriptError& e) {
        // ScriptError derives from std::runtime_error, so it must be caught before std::exception
        // or its QString message would never be used.
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("неизвестная ошибка");
    }
    // Keyed by name plus statement, so the same statement failing again with a different message
    // is still reported only once.
    report(ScriptReport::ProcedureFailed, name + QChar(0x1f) + statement, origin, statement, name,
           QStringLiteral("ошибка в процедуре «%1»: %2; остальные операторы скрипта не выполнены: %3")
               .arg(name, error, statement));
    return Outcome::ProcedureFailed;
}

void ScriptEngine::RunVariableScript(const QString& name, int index, const QString& previous, const QString& value,
                                     const QString& script)
{
    // Scripts of five characters or fewer are skipped without touching the current-variable
    // fields: "abcde" does nothing, while "abcdef" runs.
    if (script.size() <= 5)
        return;
    // These fields are set and left set. The CurrentVariable guard in CallScriptProcedure restores
    // them around the procedure whose write caused this run.
    m_rt.CurVarName = name;
    m_rt.CurVarIndex = index;
    m_rt.CurVarOld = previous;
    m_rt.CurVarNew = value;
    runList(script, value, name);
}

const QString& ScriptEngine::argument(const QStringList& args, int n)
{
    // n is 1-based, so n = 1 returns args[0], the condition. With two args, n = 3 throws
    // ScriptError, which CallScriptProcedure turns into ProcedureFailed, ending the script.
    if (n < 1 || n > args.size())
        throw ScriptError(QStringLiteral("не задан аргумент %1 (задано аргументов: %2)").arg(n).arg(args.size()));
    return args[n - 1];
}

bool ScriptEngine::EvaluateCondition(const QString& condition, bool* failed, QString* why)
{
    const evalcomp::EvalResult r = EvaluateExpression(condition);
    // Errors and non-finite results (NaN, infinities) count as failures and make the condition
    // false.
    const bool bad = !r.ok() || !std::isfinite(r.value);
    if (failed)
        *failed = bad;
    if (bad) {
        if (why)
            *why = r.message.isEmpty() ? evalcomp::errorKindText(r.error) : r.message;
        return false;
    }
    // The value is compared as formatted text, so only something that formats to exactly "1"
    // holds; 2 or 0.5 do not.
    return kvx::FloatToStr(r.value) == QLatin1String("1");
}

evalcomp::EvalResult ScriptEngine::EvaluateExpression(const QString& text)
{
    evalcomp::EvalContext ctx(&m_lookup);
    // The runtime flag is cleared before evaluation and ORed with the context's flag after it, so
    // it afterwards reflects only this evaluation.
    m_rt.LookupErrorFlag = 0;
    m_lookup.resetInputState();
    evalcomp::EvalResult r;
    // Evaluator exceptions become a Domain error, so callers always get a result. For a
    // std::exception, its what() text becomes the message.
    try {
        r = evalcomp::EvaluateExpression(text, ctx);
    } catch (const std::exception& e) {
        r = evalcomp::EvalResult();
        r.error = evalcomp::EvalError::Domain;
        r.message = QString::fromUtf8(e.what());
    } catch (...) {
        r = evalcomp::EvalResult();
        r.error = evalcomp::EvalError::Domain;
    }
    m_rt.LookupErrorFlag |= ctx.LookupErrorFlag;
    return r;
}

void ScriptEngine::CollectPickListNames()
{
    QStringList names;
    const VariableTable& vars = m_rt.vars();
    // Variables are read from index 1 through count inclusive; entries with empty names are
    // skipped.
    for (int i = 1; i <= vars.count(); ++i) {
        const QString& n = vars.at(i).Perem;
        if (!n.isEmpty())
            names << n;
    }
    // The window callback is optional; without it only variable names are collected. Duplicates
    // between the two sources are kept.
    if (SchemePickNames) {
        const QStringList fromWindows = SchemePickNames();
        for (const QString& n : fromWindows)
            if (!n.isEmpty())
                names << n;
    }
    m_rt.PickListNames = names;
    // Both runtime lists are replaced wholesale on each call.
    m_rt.EditorScriptWords = m_rt.ScriptWords;
}
