/*
 * Carries out the built-in script procedures for the script engine. install() registers one lambda
 * per ScriptProc code, and each forwards the argument list to its member here; only ChangeText
 * also receives the context value. The procedures act on the runtime's variables and the scheme
 * windows (m_windows), and on sound and the shell. Most of them silently do nothing when arguments
 * are missing or m_windows is null. A user-facing failure either shows an OK message box and
 * returns, or throws ScriptError when an expression cannot be computed or a file cannot be
 * written. Components are found by case-insensitive object name across all windows, and properties
 * are looked up only among the element's own published ones.
 */
#include "ScriptProcedures.h"
#include "ValueTexts.h"

#include "Dialogs.h"
#include "FailureWords.h"
#include "Formats.h"
#include "Paths.h"
#include "Runtime.h"
#include "ScriptEngine.h"
#include "Shell.h"
#include "Sound.h"
#include "TextFile.h"
#include "Tx2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QProcess>

#include <cmath>

namespace {

const QString& arg(const QStringList& args, int n)
{
    return ScriptEngine::argument(args, n);
}

// Matches the current-value name in two spellings and two capitalisations each; any other casing
// is treated as a variable name.
bool isCurrentValueName(const QString& s)
{
    return s == QLatin1String("Value") || s == QLatin1String("value") || s == QStringLiteral("Текущая_переменная")
        || s == QStringLiteral("текущая_переменная");
}

void message(const QString& text)
{
    // An OK-only box with no icon, titled with the application name. It is used for every failure
    // here that does not throw.
    kvx::dialogs().messageBox(text, QCoreApplication::applicationName(), kvx::MsgIcon::None, kvx::MbOk);
}

// The types whose write by name goes on to a device.
bool writesToDevice(quint8 type)
{
    return type == VarType::OldPathModbus || type == VarType::Opc || type == VarType::ModbusDevice;
}

// Every scaled size and every integer property value in this file is rounded through this one
// rule.
qint64 roundHalfEven(double v)
{
    return kvx::BankersRound(v);
}

} // namespace

ScriptProcedures::ScriptProcedures(ScriptEngine& engine, Runtime& rt)
    : m_engine(engine)
    , m_rt(rt)
{
}

// This is the base for sound files and for program paths. WriteValues, by contrast, resolves its
// file against the current directory.
QString ScriptProcedures::programDir() const
{
    return m_programDir.isEmpty() ? kvx::executableDir() : m_programDir;
}

// Each lambda captures this, so this object must stay alive for as long as the engine can call
// these procedures.
void ScriptProcedures::install()
{
    using A = const QStringList&;
    using C = const QString&;
    ScriptEngine& e = m_engine;
    e.registerProcedure(ScriptProc::ShowMessage, [this](A a, C) { ShowMessage(a); });
    e.registerProcedure(ScriptProc::WriteValues, [this](A a, C) { WriteValues(a); });
    e.registerProcedure(ScriptProc::Zoom, [this](A a, C) { Zoom(a); });
    e.registerProcedure(ScriptProc::Fullscreen, [this](A a, C) { Fullscreen(a); });
    e.registerProcedure(ScriptProc::WriteVariable, [this](A a, C) { WriteVariable(a); });
    e.registerProcedure(ScriptProc::SetNewStringProp, [this](A a, C) { SetNewStringProp(a); });
    e.registerProcedure(ScriptProc::SetNewIntProp, [this](A a, C) { SetNewIntProp(a); });
    e.registerProcedure(ScriptProc::PlaySound, [this](A a, C) { PlaySoundFile(a); });
    e.registerProcedure(ScriptProc::ChangeText, [this](A a, C c) { ChangeText(a, c); });
    e.registerProcedure(ScriptProc::GotoScheme, [this](A a, C) { GotoScheme(a); });
    e.registerProcedure(ScriptProc::RunProgram, [this](A a, C) { RunProgram(a); });
    e.registerProcedure(ScriptProc::WriteModbus, [this](A a, C) { WriteModbus(a); });
}

void ScriptProcedures::WriteJournalMessage(const QString& journalName, const QString& text)
{
    // An empty journal name writes nothing. Otherwise the call passes the journal name, the text
    // and a time format, plus a label built from the journal name.
    if (journalName.isEmpty())
        return;
    m_engine.CallScriptProcedure(QStringLiteral("Записать_в_журнал_сообщение"),
                                 {QStringLiteral("1"), journalName, text, QStringLiteral("hh:nn:ss")}, QString(),
                                 QStringLiteral("Журнал ") + journalName);
}

void ScriptProcedures::ShowMessage(const QStringList& args)
{
    // Without its text the statement is wrong: it ends the script run.
    message(arg(args, 2));
}

void ScriptProcedures::WriteValues(const QStringList& args)
{
    // Needs a file and at least one variable name. For example, {…, "out.txt", "A", "B"} writes
    // the two lines "A=<value of A>" and "B=<value of B>".
    if (args.size() < 3)
        return;
    QStringList lines;
    for (int i = 2; i < args.size(); ++i) {
        TFind_Val v;
        m_rt.FindVariableValue(args[i], v);
        lines << args[i] + QLatin1Char('=') + v.ValueText;
    }
    const QString path = kvx::resolveStoredPath(args[1], QDir::currentPath());
    QString error;
    // A failed write throws with the resolved path and the error text; nothing is reported as a
    // message box.
    if (!kvx::writeTextLines(path, lines, &error))
        throw ScriptError(QStringLiteral("не удалось записать файл %1: %2").arg(path, error));
}

void ScriptProcedures::Zoom(const QStringList& args)
{
    if (args.size() < 2 || !m_windows)
        return;
    // Unparsable text and values below 1 both become 100. For example, "abc" gives 100, "0" gives
    // 100 and "150" gives 150.
    int percent = kvx::StrToIntDef(args[1].trimmed(), 100);
    if (percent < 1)
        percent = 100;
    static const char* const sides[] = {"Width", "Top", "Left", "Height"};
    for (int w = 0; w < m_windows->windowCount(); ++w) {
        // Components are scaled only from 100 %, once.
        if (m_windows->zoomPercent(w) == 100) {
            for (QObject* c : m_windows->components(w)) {
                for (const char* side : sides) {
                    // Each side is looked up among the component's published properties, and a
                    // side the component lacks is skipped.
                    const int p = publishedProperty(c, QLatin1String(side));
                    if (p < 0)
                        continue;
                    const QMetaProperty mp = c->metaObject()->property(p);
                    const double old = mp.read(c).toDouble();
                    // For example, Left 37 at 150 % gives 55.5, which is written as an int after
                    // rounding.
                    mp.write(c, QVariant(int(roundHalfEven(percent * old / 100.0))));
                }
                int points = 0;
                // Only TStaticText components whose font size the window reports are rescaled, and
                // with the same percent.
                if (c->inherits("TStaticText") && m_windows->fontSize(c, points))
                    m_windows->setFontSize(c, int(roundHalfEven(points * double(percent) / 100.0)));
            }
        }
        m_windows->setZoomPercent(w, percent);
        m_windows->showZoomPercent(percent);
    }
}

void ScriptProcedures::Fullscreen(const QStringList&)
{
    if (m_windows)
        m_windows->fullscreen();
}

// A drawn element whose value depends on a value that is not known ("???",
// "??") is drawn as unknown, and the script goes on. A name that is neither a
// variable nor a drawn element is not one: its failure is told as any other.
bool ScriptProcedures::drawnElementLeftUnknown(const evalcomp::EvalResult& r, const QString& target)
{
    // Only an unknown result that was not abandoned qualifies. The target must also not be a
    // variable, which indexOf shows by returning 0, and it must be a drawn element the scheme
    // windows find. The element is then written the Missing text.
    if (!r.unknown || r.abandoned || m_rt.vars().indexOf(target))
        return false;
    ISchemeWindows* schemes = m_rt.schemeWindows();
    int state = 0;
    bool known = false;
    if (!schemes || !schemes->findDrawnElement(target, state, known))
        return false;
    m_rt.WriteVariableByName(target, ValueText::Missing);
    return true;
}

void ScriptProcedures::WriteVariable(const QStringList& args)
{
    // args[1] is the target, args[2] the expression and the optional args[3] the decimals. Bad
    // decimals text gives 2.
    if (args.size() < 3)
        return;
    const evalcomp::EvalResult r = m_engine.EvaluateExpression(args[2]);
    const QString& target = args[1];
    if (drawnElementLeftUnknown(r, target))
        return;
    // Any failed or non-finite result ends here with a ScriptError naming the expression.
    if (!r.ok() || !std::isfinite(r.value))
        throw ScriptError(QStringLiteral("не удалось вычислить «%1»: %2")
                              .arg(args[2], r.message.isEmpty() ? evalcomp::errorKindText(r.error) : r.message));
    const QString text = args.size() > 3 ? kvx::FormatFixed(r.value, kvx::StrToIntDef(args[3].trimmed(), 2))
                                         : kvx::FloatToStr(r.value);
    // A nonzero index means the target is a variable. A name that is neither a variable nor a
    // drawn element is then passed over without a message.
    if (const int i = m_rt.vars().indexOf(target)) {
        // A write that goes on to a device is an operator command when an
        // element's action script makes it: the log-in rule applies.
        if (m_engine.inElementScript() && writesToDevice(m_rt.vars().at(i).slot)
            && !m_rt.CheckControlAllowed(true))
            return;
        m_rt.WriteVariableByName(target, text);
        return;
    }
    ISchemeWindows* schemes = m_rt.schemeWindows();
    int state = 0;
    bool known = false;
    if (!schemes || !schemes->findDrawnElement(target, state, known))
        return;
    // For a drawn element, the value text "0" sets state 0 and "-1" sets state 1. Any other value
    // keeps the found state, but only if that state is known.
    if (text == QLatin1String("0"))
        state = 0;
    else if (text == QLatin1String("-1"))
        state = 1;
    else if (!known)
        return; // its state, which nobody read, is not told as known
    m_rt.WriteVariableByName(target, QString::number(state));
}

int ScriptProcedures::publishedProperty(const QObject* component, const QString& name)
{
    // Returns -1 for a null component, an empty name or no match. The name comparison ignores
    // case.
    if (!component || name.isEmpty())
        return -1;
    const QMetaObject* mo = component->metaObject();
    // The properties of Qt's own classes (objectName, geometry, ...) are not
    // the element's published ones.
    int first = 0;
    // Walks up to the first class whose name starts with 'Q' and skips every property counted up
    // to it. If there is no such class, the search starts at 0 and covers all properties.
    for (const QMetaObject* m = mo; m; m = m->superClass())
        if (QByteArray(m->className()).startsWith('Q')) {
            first = m->propertyCount();
            break;
        }
    for (int i = first; i < mo->propertyCount(); ++i)
        if (name.compare(QLatin1String(mo->property(i).name()), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QObject* ScriptProcedures::findComponent(const QString& name, bool staticTextOnly) const
{
    return findComponentOfClass(name, staticTextOnly ? "TStaticText" : nullptr);
}

QObject* ScriptProcedures::findComponentOfClass(const QString& name, const char* className) const
{
    if (!m_windows || name.isEmpty())
        return nullptr;
    // Windows and components are searched in order, and the first match of the wanted class wins.
    for (int w = 0; w < m_windows->windowCount(); ++w)
        for (QObject* c : m_windows->components(w))
            if (c && c->objectName().compare(name, Qt::CaseInsensitive) == 0) {
                if (className && !c->inherits(className))
                    continue; // a component of that name of another class is passed over
                return c;
            }
    return nullptr;
}

// Shows the missing-name message, so callers only need to return on null.
QObject* ScriptProcedures::componentOrMessage(const QString& name) const
{
    QObject* c = findComponent(name);
    if (!c)
        message(QStringLiteral("Нет такого объекта с именем: ") + name);
    return c;
}

void ScriptProcedures::SetNewStringProp(const QStringList& args)
{
    if (args.size() < 4)
        return;
    QObject* c = componentOrMessage(args[1]);
    if (!c)
        return;
    const int p = publishedProperty(c, args[2]);
    if (p < 0) {
        message(QStringLiteral("Не удалось установить новое свойство в компонент ") + c->objectName());
        return;
    }
    const QMetaProperty mp = c->metaObject()->property(p);
    // A property that exists but is read-only or not a string is ignored without a message. Only a
    // missing property shows one.
    if (mp.metaType().id() == QMetaType::QString && mp.isWritable())
        mp.write(c, args[3]);
}

void ScriptProcedures::SetNewIntProp(const QStringList& args)
{
    if (args.size() < 4)
        return;
    QObject* c = componentOrMessage(args[1]);
    if (!c)
        return;
    const int p = publishedProperty(c, args[2]);
    // The expression is evaluated even when the property is missing. A failed, non-finite or
    // out-of-int-range value is reported before the missing property is.
    const evalcomp::EvalResult r = m_engine.EvaluateExpression(args[3]);
    if (!r.ok() || !std::isfinite(r.value) || std::fabs(r.value) > 2147483647.0) {
        message(QStringLiteral("Неправильно задано новое свойство: ") + args[3]);
        return;
    }
    const QMetaProperty mp = p >= 0 ? c->metaObject()->property(p) : QMetaProperty();
    // Ordinal properties only: integers, colours, enumerations, Booleans.
    const int type = mp.metaType().id();
    const bool ordinal = p >= 0 && mp.isWritable()
        && (mp.isEnumType() || mp.isFlagType() || type == QMetaType::Int || type == QMetaType::UInt
            || type == QMetaType::Bool || type == QMetaType::Short || type == QMetaType::UShort
            || type == QMetaType::Char || type == QMetaType::UChar || type == QMetaType::SChar
            || type == QMetaType::LongLong || type == QMetaType::ULongLong);
    if (!ordinal) {
        message(QStringLiteral("Не удалось установить новое свойство в компонент ") + c->objectName());
        return;
    }
    const qint64 n = roundHalfEven(r.value);
    // For Bool, any nonzero rounded value gives true. Enum and flag properties are written as an
    // int, and other types are converted to the property's own type.
    QVariant v = type == QMetaType::Bool ? QVariant(n != 0) : QVariant(n);
    if (!mp.isEnumType() && !mp.isFlagType())
        v.convert(mp.metaType());
    else
        v = QVariant(int(n));
    // A write the property refuses, for example a failed conversion, ends in the same message as a
    // missing property.
    if (!mp.write(c, v))
        message(QStringLiteral("Не удалось установить новое свойство в компонент ") + c->objectName());
}

void ScriptProcedures::PlaySoundFile(const QStringList& args)
{
    if (args.size() < 2)
        return;
    const QString dir = programDir();
    // If resolution gives nothing, the fallback is the Sounds folder under the program directory
    // with backslashes turned into slashes. For example, "alarm\a.wav" becomes
    // "<dir>/Sounds/alarm/a.wav".
    QString path = kvx::resolveSoundFile(args[1], dir);
    if (path.isEmpty())
        path = QDir(dir).filePath(QStringLiteral("Sounds/") + QString(args[1]).replace(QLatin1Char('\\'), QLatin1Char('/')));
    kvx::sound().play(path);
}

void ScriptProcedures::ChangeText(const QStringList& args, const QString& context)
{
    if (args.size() < 3 || args[1].isEmpty())
        return;
    // Only a TStaticText of that name is changed. A missing one is passed over without a message.
    QObject* c = findComponent(args[1], true);
    if (!c)
        return;
    QString text;
    if (isCurrentValueName(args[2])) {
        text = context;
    } else {
        TFind_Val v;
        m_rt.FindVariableValue(args[2], v);
        text = v.ValueText;
    }
    // setProperty on a component with no declared Caption property adds it as a dynamic property
    // instead.
    c->setProperty("Caption", text);
}

void ScriptProcedures::GotoScheme(const QStringList& args)
{
    if (args.size() < 2)
        return;
    // Scheme names are compared case-sensitively, and the first matching window is brought to the
    // front. With no windows, the not-found message is shown.
    if (m_windows)
        for (int w = 0; w < m_windows->windowCount(); ++w)
            if (m_windows->schemeName(w) == args[1]) {
                m_windows->bringToFront(w);
                return;
            }
    message(QStringLiteral("Панель ") + args[1] + QStringLiteral(" не найдена."));
}

void ScriptProcedures::RunProgram(const QStringList& args)
{
    if (args.size() < 3)
        return;
    const QString& stored = args[1];
    const QString& parameters = args[2];
    if (stored.trimmed().isEmpty()) {
        message(QStringLiteral("Не найден файл ") + stored);
        return;
    }
    // Relative stored paths are resolved against programDir().
    const QString path = kvx::resolveStoredPath(stored, programDir());
    // Too long a name or parameter text is refused whole, never cut.
    if (path.size() > MaxProgramPath) {
        message(QStringLiteral("Слишком длинный путь к программе (больше %1 символов): ").arg(MaxProgramPath) + path);
        return;
    }
    if (parameters.size() > MaxProgramParameters) {
        message(QStringLiteral("Слишком длинные параметры программы (больше %1 символов): ").arg(MaxProgramParameters)
                + parameters);
        return;
    }
    const QFileInfo fi(path);
    if (!fi.exists()) {
        message(QStringLiteral("Не найден файл ") + path);
        return;
    }
    QString error;
    bool started;
    // Anything that is not an executable file, such as a document or a folder, is handed to
    // openDocument instead.
    if (fi.isFile() && fi.isExecutable()) {
        // The parameter text becomes the program's arguments; no command
        // interpreter ever sees it.
        started = kvx::shell().startProgram(fi.absoluteFilePath(), QProcess::splitCommand(parameters), QString(),
                                            &error);
    } else {
        started = kvx::shell().openDocument(fi.absoluteFilePath(), &error);
    }
    if (!started)
        message(QStringLiteral("Не удалось запустить ") + path + (error.isEmpty() ? QString() : QStringLiteral(": ") + kvx::afterColon(error)));
}

void ScriptProcedures::WriteModbus(const QStringList& args)
{
    if (args.size() < 3)
        return;
    // The log-in rule applies to every call, before evaluation. WriteVariable, by contrast, checks
    // it only for device writes made from an element script.
    if (!m_rt.CheckControlAllowed(true))
        return;
    const evalcomp::EvalResult r = m_engine.EvaluateExpression(args[2]);
    const QString& target = args[1];
    if (drawnElementLeftUnknown(r, target))
        return;
    if (!r.ok() || !std::isfinite(r.value))
        throw ScriptError(QStringLiteral("не удалось вычислить «%1»: %2")
                              .arg(args[2], r.message.isEmpty() ? evalcomp::errorKindText(r.error) : r.message));
    const QString text = kvx::FloatToStr(r.value);
    // A value whose text is "-12345", or an empty target name, writes nothing.
    if (text == QLatin1String("-12345") || args[1].isEmpty())
        return;
    // Every Modbus window variable of that name, each a background write:
    // its value changes when its device took it.
    VariableTable& vars = m_rt.vars();
    QList<int> targets;
    // Variable indices run from 1 to count.
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).slot == VarType::ModbusDevice && vars.at(i).Perem == args[1])
            targets << i;
    // Each collected index is checked again before its write, so an entry that no longer holds
    // that name is skipped.
    for (int i : std::as_const(targets))
        if (vars.validIndex(i) && vars.at(i).Perem == args[1])
            m_rt.WriteVariable(i, text);
}
