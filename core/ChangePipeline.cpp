#include "ChangePipeline.h"

#include "Formats.h"
#include "Runtime.h"
#include "EventJournal.h"
#include "ValueNumbers.h"
#include "RegisterTypes.h"
#include "ValueKnown.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

Q_LOGGING_CATEGORY(lcChange, "korvex.change", QtWarningMsg)

// --- DMZ send queue ---------------------------------------------------------

bool DmzSendQueue::appendUnique(int index)
{
    if (m_present.contains(index))
        return false;
    return append(index);
}

bool DmzSendQueue::append(int index)
{
    if (m_entries.size() >= Capacity)
        return false;
    m_entries.append({QString(), index});
    ++m_present[index];
    return true;
}

QList<TPerem_For_demil_zone> DmzSendQueue::take()
{
    m_present.clear();
    return std::exchange(m_entries, {});
}

// --- change operation --------------------------------------------------------

ChangePipeline::ChangePipeline(Runtime& rt)
    : m_rt(rt)
    , m_lookup(rt)
    , m_ctx(&m_lookup)
{
}

ChangePipeline::~ChangePipeline() = default;

QString ChangePipeline::CutToTwoDecimals(const QString& text)
{
    // The cut of valuenum::cutTwoDecimals, over a one-byte copy (the
    // positions are the same); the kept characters come from the text.
    QByteArray bytes = text.toLatin1();
    const int length = int(bytes.size());
    const int kept = valuenum::cutTwoDecimals(bytes.data(), length);
    if (kept == length)
        return text;
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return text.left(dot + 3) + text.right(kept - (dot + 3)); // the exponent, if any, stays
}

void ChangePipeline::growCache(int index)
{
    m_cache.resize(size_t(index) + 64);
}

// Most formulas give the same figure tick after tick: the texts of the last
// figure are kept, each made when first asked for.
ChangePipeline::CachedFormula& ChangePipeline::resultEntry(int index, double value)
{
    CachedFormula& e = cacheEntry(index);
    noteResult(e, value);
    return e;
}

void ChangePipeline::noteResult(CachedFormula& e, double value)
{
    if (!e.hasResult || std::memcmp(&e.resultValue, &value, sizeof value) != 0) {
        e.resultValue = value;
        e.hasResult = true;
        e.hasText = e.hasCut = false;
    }
}

const QString& ChangePipeline::textOf(CachedFormula& e, double value)
{
    noteResult(e, value);
    if (!e.hasText) {
        char buf[valuenum::FormatCapacity];
        double number = 0;
        const int n = valuenum::formatTo(value, buf, &number);
        e.resultText = n < 0 ? kvx::FloatToStr(value) : QString::fromLatin1(buf, n);
        e.textIsNumber = n >= 0;
        e.textNumber = number;
        e.hasText = true;
    }
    return e.resultText;
}

const QString& ChangePipeline::cutTextOf(CachedFormula& e, double value)
{
    noteResult(e, value);
    if (!e.hasCut) {
        char buf[valuenum::FormatCapacity];
        int n = -1;
        if (e.hasText && e.textIsNumber && e.resultText.size() < valuenum::FormatCapacity) {
            // The full text is there already: cut that.
            n = int(e.resultText.size());
            const QChar* c = e.resultText.constData();
            for (int k = 0; k < n; ++k)
                buf[k] = char(c[k].unicode());
        } else {
            n = valuenum::formatTo(value, buf);
        }
        if (n < 0)
            e.resultCut = CutToTwoDecimals(valuenum::format(value));
        else if (e.hasText && valuenum::cutTwoDecimals(buf, n) == n)
            e.resultCut = e.resultText;
        else
            e.resultCut = QString::fromLatin1(buf, valuenum::cutTwoDecimals(buf, n));
        e.hasCut = true;
    }
    return e.resultCut;
}

QString ChangePipeline::ResultText(int index, double value)
{
    return textOf(cacheEntry(index), value);
}

const QString& ChangePipeline::ResultTextCut(int index, double value)
{
    return cutTextOf(cacheEntry(index), value);
}

void ChangePipeline::prefetchFormula(int index, int stage) const
{
    if (index < 0 || size_t(index) >= m_cache.size())
        return;
    const CachedFormula& e = m_cache[size_t(index)];
    switch (stage) {
    case 0:
        __builtin_prefetch(&e);
        __builtin_prefetch(reinterpret_cast<const char*>(&e) + 64);
        break;
    case 1:
        e.tree.prefetchProgram();
        break;
    case 2:
        e.tree.prefetchCode();
        break;
    default: {
        int n = 0;
        const qint32* handles = e.tree.handles(n);
        const VariableTable& vars = m_rt.vars();
        for (int k = 0; k < n; ++k)
            vars.prefetchNumber(handles[k]);
        break;
    }
    }
}

void ChangePipeline::clearFormulaCache()
{
    m_cache.clear();
}

void ChangePipeline::addOutput(IChangeOutput* output)
{
    if (output && std::find(m_outputs.begin(), m_outputs.end(), output) == m_outputs.end())
        m_outputs.push_back(output);
}

void ChangePipeline::removeOutput(IChangeOutput* output)
{
    m_outputs.erase(std::remove(m_outputs.begin(), m_outputs.end(), output), m_outputs.end());
}

void ChangePipeline::beginScan()
{
    m_scanTime = clock ? clock() : QDateTime::currentDateTime();
    for (IChangeOutput* o : m_outputs)
        o->beginScan(m_scanTime);
}

void ChangePipeline::endScan()
{
    for (IChangeOutput* o : m_outputs)
        o->endScan();
    m_scanTime = QDateTime();
}

void ChangePipeline::evaluateCached(CachedFormula& e, const QString& formula, double x, evalcomp::EvalResult& r)
{
    try {
        const quint64 generation = m_rt.vars().generation();
        if (!e.prepared || !valuenum::sameText(e.text, formula)
            || (e.generation != generation && e.tree.isStale(&m_lookup))) {
            e.tree = evalcomp::BuildExpressionTree(formula, &m_lookup);
            e.text = formula;
            e.prepared = true;
        }
        e.generation = generation;
        m_lookup.resetInputState();
        m_ctx.LookupErrorFlag = 0;
        r = evalcomp::EvaluateExpressionTree(e.tree, m_ctx, x);
    } catch (const std::exception& ex) {
        r.error = evalcomp::EvalError::Domain;
        r.message = QString::fromUtf8(ex.what());
    } catch (...) {
        r.error = evalcomp::EvalError::Domain;
    }
    m_rt.LookupErrorFlag |= m_ctx.LookupErrorFlag;
}

FormulaOutcome ChangePipeline::outcomeOf(const evalcomp::EvalResult& r)
{
    FormulaOutcome o;
    o.error = r.error;
    o.message = r.message;
    if (r.ok() && m_ctx.LookupErrorFlag == 0 && std::isfinite(r.value)) {
        o.ok = true;
        o.value = r.value;
        return o;
    }
    ++m_counters.formulaFailures;
    const bool inputState = r.error == evalcomp::EvalError::NotANumber
        || r.error == evalcomp::EvalError::UnknownVariable || (r.ok() && m_ctx.LookupErrorFlag != 0);
    if (inputState && m_lookup.sawBadInput() && !m_lookup.sawMissingInput())
        o.stateText = ValueText::Bad;
    else
        o.stateText = ValueText::Missing;
    if (r.ok() && !std::isfinite(r.value) && o.message.isEmpty())
        o.message = evalcomp::errorKindText(evalcomp::EvalError::Overflow);
    return o;
}

FormulaOutcome ChangePipeline::EvaluateVariableFormula(int index, const QString& formula, double x)
{
    evalcomp::EvalResult r;
    evaluateCached(cacheEntry(index), formula, x, r);
    return outcomeOf(r);
}

const QString& ChangePipeline::FormulaVariableText(int index, const QString& formula, const QString& name)
{
    CachedFormula& e = cacheEntry(index);
    evalcomp::EvalResult r;
    evaluateCached(e, formula, 0, r);
    if (Q_LIKELY(r.ok() && m_ctx.LookupErrorFlag == 0 && std::isfinite(r.value))) {
        e.failureReported = false;
        return cutTextOf(e, r.value);
    }
    const FormulaOutcome o = outcomeOf(r);
    noteFormulaOutcome(index, name, formula, o);
    // Either of the two state texts, which live as long as the program.
    return o.stateText == ValueText::Bad ? ValueText::Bad : ValueText::Missing;
}

void ChangePipeline::noteFormulaOutcome(int index, const QString& name, const QString& formula,
                                        const FormulaOutcome& outcome)
{
    CachedFormula& e = cacheEntry(index);
    if (outcome.ok) {
        e.failureReported = false;
        return;
    }
    if (e.failureReported)
        return;
    // A missing or bad input is the state of a source, not a fault of the
    // formula: it shows in the value, not in the journal.
    if (outcome.error == evalcomp::EvalError::NotANumber)
        return;
    if (outcome.error == evalcomp::EvalError::None && outcome.message.isEmpty())
        return;
    if (e.failureReported)
        return;
    e.failureReported = true;
    QString what = outcome.message;
    if (what.isEmpty())
        what = evalcomp::errorKindText(outcome.error);
    if (ReportFormulaError)
        ReportFormulaError(name, formula, what);
    else
        qCWarning(lcChange, "formula of %s failed: %s (%s)", qUtf8Printable(name), qUtf8Printable(what),
                  qUtf8Printable(formula));
}

bool ChangePipeline::hasConversion(int index) const
{
    const VariableTable& vars = m_rt.vars();
    if (!vars.validIndex(index))
        return false;
    const Tx2& v = vars.at(index);
    if (v.slot == VarType::Formula || v.RunFormula.isEmpty())
        return false;
    // A set point's Path names its file; it is never a formula.
    if (v.slot == VarType::SetPoint && v.RunFormula == v.Path)
        return false;
    return true;
}

QString ChangePipeline::ConvertVariableValue(int index, const QString& value)
{
    if (!hasConversion(index))
        return value;
    const double* number = nullptr;
    return convertValue(index, number);
}

QString ChangePipeline::convertValue(int index, const double*& number)
{
    number = nullptr;
    VariableTable& vars = m_rt.vars();
    m_rt.LookupErrorFlag = 0;
    // Evaluating reads the table but never adds, removes or renames entries.
    Tx2& v = vars.at(index);
    double x = 0;
    if (!vars.number(index, x)) {
        // A text that is no number stays in the table; what goes out carries
        // its state ("??" bad quality, anything else no value). An INI value
        // may be any text and goes out as it is.
        if (v.slot == VarType::IniFile)
            return v.ValueStr;
        return v.ValueStr == ValueText::Bad ? ValueText::Bad : ValueText::Missing;
    }
    const FormulaOutcome o = EvaluateVariableFormula(index, v.RunFormula, x);
    noteFormulaOutcome(index, v.Perem, v.RunFormula, o);
    if (!o.ok) {
        // Neither the table nor the outputs get a figure computed from
        // missing inputs.
        v.ValueStr = o.stateText;
        return o.stateText;
    }
    CachedFormula& e = cacheEntry(index);
    const QString full = textOf(e, o.value);
    v.ValueStr = cutTextOf(e, o.value);
    if (e.textIsNumber)
        number = &e.textNumber; // what `full` reads back as
    return full;
}
void ChangePipeline::setCurrentVariable(const QString& name, int index, const QString& previous,
                                        const QString& value)
{
    m_rt.CurVarName = name;
    m_rt.CurVarIndex = index;
    m_rt.CurVarOld = previous;
    m_rt.CurVarNew = value;
}

void ChangePipeline::runScript(const QString& script, const QString& value)
{
    if (RunScriptList)
        RunScriptList(script, value);
}

namespace {
bool isStateText(const QString& s)
{
    return s.isEmpty() || s == ValueText::Missing || s == ValueText::Bad;
}
} // namespace

namespace {
bool servedBySlave(const Tx2& v)
{
    return v.SlaveTable == 0 || v.SlaveTable == 1 || v.SlaveTable == 4;
}

// Writes the entries of variable `v` in `im` from its known value: false
// when they lie outside the images (or the format is unknown).
bool setImageEntries(SlaveImages& im, const Tx2& v, const ValueKnowledge& k)
{
    const bool on = k.isNumber && (k.number == 1 || k.number == -1);
    switch (v.SlaveTable) {
    case 0: return im.setCoil(v.SlaveAddress, on);
    case 1: return im.setInput(v.SlaveAddress, on);
    default: return im.setRegister(v.SlaveAddress, v.SlaveFormat, k.isNumber ? k.number : 0);
    }
}

// The entries of variable `v`: nothing to serve there while its value is
// not known (a master's read of them gets exception 11).
void markImageEntriesUnknown(SlaveImages& im, const Tx2& v)
{
    int entries = 1;
    if (v.SlaveTable == 4) {
        const auto type = kvx::modbus::dataTypeFromCode(v.SlaveFormat);
        if (!type)
            return;
        entries = kvx::modbus::dataTypeRegisters(*type);
    }
    im.markUnread(v.SlaveTable, v.SlaveAddress, entries);
}
} // namespace

void ChangePipeline::writeSlaveImage(const Tx2& v, const ValueKnowledge& k)
{
    if (!servedBySlave(v))
        return;
    // What the program does not know is not served: no figure the source
    // never gave, not the last one it gave either.
    if (!k.known) {
        markImageEntriesUnknown(Images, v);
        return;
    }
    if (!setImageEntries(Images, v, k))
        ++m_counters.slaveOutOfRange;
}

void ChangePipeline::WriteSlaveImage(int index, const QString& value)
{
    if (!m_rt.vars().validIndex(index))
        return;
    const Tx2& v = m_rt.vars().at(index);
    writeSlaveImage(v, valueknown::judge(v, value));
}

QString ChangePipeline::imageValueOf(int index) const
{
    const Tx2& v = m_rt.vars().at(index);
    double x = 0;
    // A value that is no number goes out of a conversion as its state.
    if (hasConversion(index) && v.slot != VarType::IniFile && !m_rt.vars().number(index, x))
        return v.ValueStr == ValueText::Bad ? ValueText::Bad : ValueText::Missing;
    return v.ValueStr;
}

void ChangePipeline::RefillSlaveImages()
{
    Images.clear();
    for (int i = 1; i <= m_rt.vars().count(); ++i)
        if (servedBySlave(m_rt.vars().at(i)))
            RewriteSlaveImage(i);
}

void ChangePipeline::RewriteSlaveImage(int index)
{
    if (!m_rt.vars().validIndex(index))
        return;
    WriteSlaveImage(index, imageValueOf(index));
}

void ChangePipeline::spreadToSlaveAndOutputs(int index, const QString& value, const ValueKnowledge& k)
{
    const Tx2& v = m_rt.vars().at(index);
    writeSlaveImage(v, k);

    if (m_outputs.empty())
        return;
    VariableChange c;
    c.index = index;
    c.var = &v;
    c.value = &value;
    c.number = k.isNumber ? k.number : 0;
    if (k.isNumber)
        c.state = VariableChange::State::Number;
    else if (k.known)
        c.state = VariableChange::State::Text;
    else if (k.stateText == ValueText::Bad)
        c.state = VariableChange::State::Bad;
    else
        c.state = VariableChange::State::Missing;
    c.stamp = now();
    // An output may add or remove outputs: it walks a copy.
    const std::vector<IChangeOutput*> outputs = m_outputs;
    for (IChangeOutput* o : outputs)
        o->takeChange(c);
}

ValueKnowledge ChangePipeline::knowledgeOf(int index, QString& out, const double* outNumber) const
{
    const Tx2& v = m_rt.vars().at(index);
    ValueKnowledge k;
    if (outNumber && std::isfinite(*outNumber)) {
        k.known = k.isNumber = true;
        k.number = *outNumber;
        return k;
    }
    k = valueknown::judge(v, out);
    // What is not known goes out as its state ("??", "???"), whatever text
    // the table keeps ("abc" from a file stays there).
    if (!k.known && out != k.stateText)
        out = k.stateText;
    return k;
}

bool ChangePipeline::journalsChange(int index, const QString& previous, const QString& out)
{
    VariableTable& vars = m_rt.vars();
    QString& known = vars.lastKnownValue(index);
    // Into an unknown value ("??", "???"): no line; the value it leaves is
    // the last known one when none was noted yet (a value from the project).
    const bool previousKnown = !isStateText(previous) && valueknown::judge(vars.at(index), previous).known;
    if (isStateText(out)) {
        if (known.isEmpty() && previousKnown)
            known = previous;
        return false;
    }
    // A known value: a change against the last value the variable had that
    // was known, whatever unknown values came between (0, "??", 1 is one
    // switching; 1, "??", 1 none; "True" and "1" are one value). Before it
    // ever had one: a change from a known previous value.
    const QString& now = vars.at(index).ValueStr;
    const bool changed = known.isEmpty() ? previousKnown : !Runtime::sameValueText(known, now);
    known = now;
    return changed;
}

void ChangePipeline::ProcessVariableChange(const QString& name, int index, const QString& script,
                                           const QString& previous, const QString& value)
{
    VariableTable& vars = m_rt.vars();
    if (!vars.validIndex(index) || vars.at(index).Perem != name) {
        // Not an entry of the table (a drawn element's link): only its script.
        if (script.size() > 5) {
            const QString scriptCopy = script, nameCopy = name, previousCopy = previous, valueCopy = value;
            setCurrentVariable(nameCopy, index, previousCopy, valueCopy);
            runScript(scriptCopy, valueCopy);
        }
        return;
    }

    // 1. Conversion by the variable's formula (it changes no name, script
    // or previous value).
    QString out = value;
    // The number that `out` reads as, when known without reading it again.
    const double* outNumber = nullptr;
    if (hasConversion(index))
        out = convertValue(index, outNumber);

    // 2. Nothing changed after all.
    if (valuenum::sameText(vars.at(index).ValueStr, vars.prevValue(index)))
        return;
    ++m_counters.changes;
    // Whether the value is known: every output below gets the one answer.
    const ValueKnowledge known = knowledgeOf(index, out, outNumber);

    const Tx2& rec = vars.at(index);
    const bool toSql = CreateSQL_Files && !rec.Reg_Name.isEmpty() && !rec.Obj_Rus_Name.isEmpty()
        && !rec.Obj_Eng_Name.isEmpty();
    const bool toBound = UpdateBoundComponents && !rec.BoundList.isEmpty();
    const bool toTrend = rec.ArchIzmen && WriteTrendRecord && !isStateText(out);
    const bool toJournal = rec.ArchGhurnal && journalsChange(index, previous, out);
    const bool toScript = script.size() > 5;

    // 3. DMZ relay.
    if (UseDmz && DmzMode == 0 && DmzQueue.count() <= DmzQueueChangeLimit)
        DmzQueue.appendUnique(index);

    if (!toSql && !toBound && !toTrend && !toJournal && !toScript) {
        // 5-7 only: no code of other subsystems runs.
        spreadToSlaveAndOutputs(index, out, known);
        return;
    }

    // The outputs below may run code that edits the table: what they need of
    // the record and of the caller's texts is held here.
    const QString nameCopy = name, scriptCopy = script, previousCopy = previous;
    QString regName, objRus, objEng;
    if (toSql) {
        regName = rec.Reg_Name;
        objRus = rec.Obj_Rus_Name;
        objEng = rec.Obj_Eng_Name;
    }
    auto stillThere = [&]() { return vars.validIndex(index) && vars.at(index).Perem == nameCopy; };

    // 4. Bound controls.
    if (toBound) {
        const QList<QPointer<QObject>> list = rec.BoundList;
        UpdateBoundComponents(list, out, nameCopy);
    }

    // 5-7. Modbus slave images and the registered outputs.
    if (stillThere())
        spreadToSlaveAndOutputs(index, out, known);

    // 8. SQL spool.
    if (toSql) {
        setCurrentVariable(nameCopy, index, previousCopy, out);
        if (TSGurnaltoSQL)
            TSGurnaltoSQL({QStringLiteral("1"), regName, objEng, objRus, out});
    }

    // 9. Trend archive.
    if (toTrend) {
        double number = 0;
        const bool valid = valuenum::parse(out, number);
        WriteTrendRecord(nameCopy, index, valid, valid ? number : 0);
    }

    // 10. Event journal, through the program's one journal seam.
    if (toJournal)
        eventJournal().WriteEventJournal(nameCopy, index, false, QString(), out);

    // 11. On-change script.
    if (toScript) {
        setCurrentVariable(nameCopy, index, previousCopy, out);
        runScript(scriptCopy, out);
    }
}
