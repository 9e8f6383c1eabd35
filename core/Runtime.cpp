/*
 * Keeps the run-time database's lookup and write paths: a name is read or written first through
 * its aliases or its variable-table row, then through the drawn elements of the scheme windows.
 * Writes to device-fed variables go out through the write-through and change the table only when
 * the device took them; other writes store the value and run one change operation. Every write
 * outcome goes either to the issuer's callback or to the background report, whose failure episodes
 * decide what is journalled. The constructor builds the change pipeline before the scan cycle,
 * which is handed a reference to it.
 */
#include "Runtime.h"

#include "Alarms.h"
#include "EventJournal.h"
#include "ChangePipeline.h"
#include "FailureWords.h"
#include "HistoryArchive.h"
#include "Formats.h"
#include "ScanCycle.h"
#include "ValueTexts.h"
#include "WriteValue.h"

Runtime::Runtime(QObject* parent)
    : QObject(parent)
{
    ProcessStart = QDateTime::currentDateTime();
    setOldPathDefaults();
    ScriptWords = defaultScriptWords();
    // The pipeline must exist before the scan cycle, which keeps a reference to it.
    m_pipeline = std::make_unique<ChangePipeline>(*this);
    m_scan = std::make_unique<ScanCycle>(*this, *m_pipeline);
    m_alarms = std::make_unique<AlarmTable>(*this);
    m_archive = std::make_unique<HistoryArchive>(*this);
}

Runtime::~Runtime() = default;

void Runtime::setOldPathDefaults()
{
    TModBusPr& l = OldPathLines[1];
    l.Port = QStringLiteral("Com1:");
    l.Baud = 9600;
    l.Parity = QStringLiteral("E");
    l.DataBits = 8;
    l.StopBits = 1;
    l.SlaveAddress = 1;
    l.InputStart = 1, l.InputCount = 120, l.PollInputs = true;
    l.RegisterStart = 1, l.RegisterCount = 125, l.PollRegisters = true;
    l.CoilStart = 1, l.CoilCount = 120, l.PollCoils = true;

    // Copied after the fields are set, so the polling thread's line starts with the same settings.
    ThreadLines[1] = l; // the thread's copy has no name
}

QStringList Runtime::defaultScriptWords()
{
    // The alias names that FindVariableValue answers itself (Всегда, Value, Value_Old and their
    // Russian and lower-case forms) are in this list as well.
    return {
        QStringLiteral("Показать_сообщение"), QStringLiteral("Всегда"), QStringLiteral("Архивировать_в_файл_csv"),
        QStringLiteral("Archive_File_csv"), QStringLiteral("Архивировать_по_временному_признаку"),
        QStringLiteral("Архивировать_в_базу_данных"), QStringLiteral("Archive_File_Time"),
        QStringLiteral("Арх-ть_по_врем_приз_с_врем_директ"), QStringLiteral("Файл_в_таблицу_с_врем_приз_и_врем_директ"),
        QStringLiteral("Таблицу_в_Excel"), QStringLiteral("Таблицу_в_ExcelQ"), QStringLiteral("Таблицу_в_Excel_медленно"),
        QStringLiteral("Таблицу_в_Excel_на_другом_компьютере"), QStringLiteral("Арх-ть_по_врем_приз_в_журнал"),
        QStringLiteral("TSGurnaltoSQL"), QStringLiteral("Записать_в_журнал_сообщение"),
        QStringLiteral("Добавить_в_график_точку"), QStringLiteral("Перейти_на_схему"), QStringLiteral("Show_IEC_MB_Slave"),
        QStringLiteral("Очистить_график"), QStringLiteral("Сохранить_график_в_рис_EMF"),
        QStringLiteral("Сохранить_график_в_рис_BMP_тек_дир"), QStringLiteral("Сохранить_график_в_файл"),
        QStringLiteral("Изменить_текст"), QStringLiteral("Соответствие_таблиц"),
        QStringLiteral("Восстановить_масштаб_графика"), QStringLiteral("Прокрутить_график_по_горизонт"),
        QStringLiteral("Прокрутить_график_по_вертикали"), QStringLiteral("Изменить_масштаб_графика"),
        QStringLiteral("Файл_в_график_с_врем_приз_и_врем_директ"), QStringLiteral("Файл_в_график_за_сегодня"),
        QStringLiteral("Проиграть_звук"), QStringLiteral("Записать_OPC"), QStringLiteral("Записать_ModBus"),
        QStringLiteral("SetNewIntProp"), QStringLiteral("Масштаб"), QStringLiteral("SetNewStringProp"),
        QStringLiteral("Отобразить_журнал"), QStringLiteral("Записать_значение_в_переменную"),
        QStringLiteral("Fullscreen"), QStringLiteral("Всегда"), QStringLiteral("всегда"), QStringLiteral("Value"),
        QStringLiteral("value"), QStringLiteral("Текущая_переменная"), QStringLiteral("текущая_переменная"),
        QStringLiteral("Value_Old"), QStringLiteral("value_old"), QStringLiteral("Тек_пер_стар_зн-е"),
        QStringLiteral("тек_пер_стар_зн-е"), QStringLiteral("Del0"), QStringLiteral("Запустить_программу"),
        QStringLiteral("Записать_значения"), QStringLiteral("Goto"),
    };
}

// Case matters: "True" matches "1", but "true" matches neither "1" nor "True".
bool Runtime::sameValueText(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    auto plain = [](const QString& t) {
        if (t == QLatin1String("True"))
            return QStringLiteral("1");
        if (t == QLatin1String("False"))
            return QStringLiteral("0");
        return t;
    };
    return plain(a) == plain(b);
}

bool Runtime::valueAsNumber(const QString& text, double& value)
{
    return kvx::TryStrToFloat(text, value);
}

void Runtime::FindVariableValue(const QString& name, TFind_Val& result)
{
    // The aliases are tried first, so a variable named "Value" in the table is never reached by
    // this lookup.
    result.ValueText.clear();
    if (name == QStringLiteral("Всегда") || name == QStringLiteral("всегда")) {
        result.ValueText = QStringLiteral("1");
        return;
    }
    if (name == QLatin1String("Value") || name == QLatin1String("value") || name == QStringLiteral("Текущая_переменная")
        || name == QStringLiteral("текущая_переменная")) {
        result.ValueText = CurVarNew;
        return;
    }
    if (name == QLatin1String("Value_Old") || name == QLatin1String("value_old")
        || name == QStringLiteral("Тек_пер_стар_зн-е") || name == QStringLiteral("тек_пер_стар_зн-е")) {
        result.ValueText = CurVarOld;
        return;
    }
    // Rows are 1-based, so an index of 0 falls through to the drawn elements.
    if (int i = m_vars.indexOf(name)) {
        // The stored text itself is rewritten, so after a lookup the table holds "1" or "0"
        // instead of "True" or "False".
        QString& v = m_vars.at(i).ValueStr;
        if (v == QLatin1String("True"))
            v = QStringLiteral("1");
        else if (v == QLatin1String("False"))
            v = QStringLiteral("0");
        result.ValueText = v;
        double d;
        result.IsNotNumber = !valueAsNumber(v, d);
        result.VarIndex = i;
        return;
    }
    int state = 0;
    bool known = true;
    // The drawn elements are searched only when the name is not a variable; an element drawn
    // unknown reads as ValueText::Bad and is not a number.
    if (m_schemes && m_schemes->findDrawnElement(name, state, known)) {
        // A drawn element whose state nobody read is unknown, as "??" is.
        result.ValueText = known ? QString::number(state) : ValueText::Bad;
        result.IsNotNumber = !known;
        return;
    }
    // No variable and no drawn element: the text stays empty and is not a number.
    result.IsNotNumber = true;
}

void Runtime::ProcessVariableChange(const QString& name, int index, const QString& script, const QString& previous,
                                    const QString& value)
{
    // An installed handler takes the place of the pipeline; the pipeline is not called then.
    if (m_changeHandler)
        m_changeHandler(name, index, script, previous, value);
    else
        m_pipeline->ProcessVariableChange(name, index, script, previous, value);
}

void Runtime::ReportRefusedWrite(const QString& name, int index, const QString& value, const QString& reason)
{
    // Index 0 or less is a drawn element or a name with no row, so its journal line carries the
    // name in front of the reason.
    eventJournal().WriteEventJournal(name, index, index <= 0, index <= 0 ? name + QLatin1Char(' ') + reason : reason,
                                     value);
    const QString text = QStringLiteral("%1: %2").arg(name, kvx::afterColon(reason));
    if (OperatorMessage)
        OperatorMessage(text);
    else
        qWarning("%s", qUtf8Printable(text));
}

bool isDeviceVariableType(quint8 type)
{
    return type == VarType::Opc || type == VarType::OldPathModbus || type == VarType::ModbusDevice;
}

bool isDeviceFedVariable(const Tx2& v)
{
    // A meter's variable counts as device-fed, but it is not a device variable type, so writes to
    // it are stored at once.
    return isDeviceVariableType(v.slot) || v.slot == VarType::Meter;
}

QString Runtime::writeFailureText(const WriteResult& result)
{
    switch (result.kind) {
    case WriteResult::Kind::Taken:
        return QString();
    case WriteResult::Kind::Refused:
        // A refusal without a reason still gives the operator a text; the other kinds that were
        // not taken are worded by the result itself.
        return result.reason.isEmpty() ? QStringLiteral("запись не передана устройству") : result.reason;
    case WriteResult::Kind::Unknown:
    case WriteResult::Kind::Failed:
    case WriteResult::Kind::NotSent:
        break;
    }
    return result.sentence(QStringLiteral("Запись"), QStringLiteral("не выполнена"));
}

void Runtime::ReportBackgroundWrite(const QString& name, int index, const QString& value, const WriteResult& result,
                                    WriteIssuer by)
{
    // The episodes decide: a repeated failure within one episode returns false and is not
    // journalled again.
    if (m_episodes.tell(name, result, by))
        ReportRefusedWrite(name, index, value, writeFailureText(result));
}

void Runtime::EndWriteFailureEpisodes()
{
    m_episodes.endAll();
}

void Runtime::WriteVariableByName(const QString& name, const QString& value, WriteDone done)
{
    // A table variable wins over a drawn element of the same name.
    if (const int i = m_vars.indexOf(name)) {
        WriteVariable(i, value, std::move(done));
        return;
    }
    // A drawn element: its outcome goes to the issuer, or to the background
    // report under the element's name.
    QPointer<Runtime> self(this);
    // The Runtime may be gone before an asynchronous outcome arrives; the QPointer stops the
    // report then.
    WriteDone tell = [self, name, value, done](const WriteResult& r) {
        if (done)
            done(r);
        else if (self)
            self->ReportBackgroundWrite(name, 0, value, r);
    };
    if (m_schemes && m_schemes->writeDrawnElement(name, value, std::move(tell)))
        return;
    // Without a callback, a name found nowhere ends silently.
    if (done)
        done(WriteResult::refused(QStringLiteral("нет переменной или элемента с именем «%1»").arg(name)));
}

void Runtime::WriteVariable(int i, const QString& value, WriteDone done)
{
    if (!m_vars.validIndex(i)) {
        if (done)
            done(WriteResult::refused(QStringLiteral("нет такой переменной")));
        return;
    }
    // Name and type are taken before the write, because a script run by the change operation may
    // remove or reorder variables.
    const QString name = m_vars.at(i).Perem;
    const quint8 type = m_vars.at(i).slot;
    QPointer<Runtime> self(this);
    // Where the outcome goes: the issuer, or the background report; once,
    // whatever throws after it was given (a driver, the issuer itself).
    auto given = std::make_shared<bool>(false);
    auto tell = [self, name, i, value, done, given](const WriteResult& r) {
        if (*given)
            return;
        *given = true;
        // Any write of the variable that the device took ends a failure
        // episode of its background writes.
        if (done) {
            // Told as Hears so that a taken write ends the background failure episode even when an
            // issuer hears the outcome.
            if (self)
                self->m_episodes.tell(name, r, WriteIssuer::Hears);
            done(r);
        } else if (self) {
            self->ReportBackgroundWrite(name, i, value, r);
        }
    };
    try {
        if (isDeviceVariableType(type)) {
            // Without a write-through, a device variable can never be written and keeps its value.
            if (!m_writeThrough) {
                tell(WriteResult::refused(QStringLiteral("запись не передана устройству")));
                return;
            }
            // The value changes only when the device took it: in that
            // hand-over the issuer hears (a command is journalled as such),
            // then the variable takes what the device now holds (an OPC
            // item's value comes back from its server).
            auto handOver = [self, name, i, type, value, tell](const WriteResult& r) {
                tell(r);
                // The row is checked again by name because the answer may come after variables
                // changed; an OPC item's value is skipped here because its server sends it back.
                if (self && r.taken() && type != VarType::Opc && self->m_vars.validIndex(i)
                    && self->m_vars.at(i).Perem == name)
                    self->SetVariableFromSource(name, i, r.deviceValue.isEmpty() ? value : r.deviceValue);
            };
            m_writeThrough->WriteToDevice(type, i, name, value, std::move(handOver));
            return;
        }
        Tx2& v = m_vars.at(i);
        v.ValueStr = value;
        // The previous value passed is the one last seen, so the change operation compares against
        // it before it is replaced.
        ProcessVariableChange(name, i, v.Script, m_vars.prevValue(i), v.ValueStr);
        // The change operation may have run a script that removed variables.
        if (m_vars.validIndex(i) && m_vars.at(i).Perem == name) {
            // The value after the change operation (its formula applied) becomes the seen one, and
            // the INI file gets that value too.
            m_vars.prevValue(i) = m_vars.at(i).ValueStr;
            if (type == VarType::IniFile && m_writeThrough)
                m_writeThrough->WriteIniVariable(name, m_vars.at(i).ValueStr);
        }
        tell(WriteResult::ok());
    } catch (...) {
        // A driver that fails leaves what was done so far; the write ends
        // here, unless its outcome was given already (the driver, or the
        // issuer hearing it, threw after that).
        try {
            // If an outcome was already given (a driver or issuer threw after it), given makes
            // this call do nothing.
            tell(WriteResult::failed(QStringLiteral("ошибка драйвера")));
        } catch (...) {
            // The issuer's own failure: the outcome was given.
        }
    }
}

void Runtime::SetVariableFromSource(const QString& name, int index, const QString& value)
{
    // A value its source gave: the device answered, and a failure episode
    // of its writes is over.
    if (!value.isEmpty() && value != ValueText::Bad && value != ValueText::Missing)
        m_episodes.answered(name);
    if (m_vars.validIndex(index) && m_vars.at(index).Perem == name) {
        Tx2& v = m_vars.at(index);
        // A blocked variable ignores its source and shows its substitute value.
        QString text = v.ValueBlocked ? kvx::FloatToStr(v.SubstValue) : value;
        // A text with "E-" after its first character, such as "1.5E-7", is stored as "0"; the
        // search starts at position 1.
        if (text.indexOf(QLatin1String("E-"), 1) >= 1)
            text = QStringLiteral("0");
        v.ValueStr = text;
        // With sameValueText, a poll's "1" after a command's "True" starts no change operation.
        if (!sameValueText(m_vars.prevValue(index), text)) {
            ProcessVariableChange(name, index, v.Script, m_vars.prevValue(index), text);
            // What counts as seen is the value after the change operation
            // (converted by the variable's formula), not the raw text.
            if (m_vars.validIndex(index) && m_vars.at(index).Perem == name)
                m_vars.prevValue(index) = m_vars.at(index).ValueStr;
        }
        return;
    }
    // An index that no longer names this variable goes to the drawn elements instead.
    if (m_schemes)
        m_schemes->setDrawnElementFromSource(name, index, value);
}

void Runtime::CollectBoundComponents(const QString& name, QList<QPointer<QObject>>& list)
{
    if (name.isEmpty() || !m_schemes)
        return;
    m_schemes->collectBoundComponents(name, list);
}

void Runtime::BuildBindingLists()
{
    // Rows run from 1 to count inclusive, and each list is cleared first so that a rebuild does
    // not add duplicates.
    for (int i = 1; i <= m_vars.count(); ++i) {
        Tx2& v = m_vars.at(i);
        v.BoundList.clear();
        CollectBoundComponents(v.Perem, v.BoundList);
    }
    // With no scheme windows set, the alarm list controls are emptied.
    m_alarmLists = m_schemes ? m_schemes->alarmListControls() : QList<QPointer<QObject>>();
}
