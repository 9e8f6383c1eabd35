/*
 * Reads and writes the project file and moves its contents between the file and the Runtime. The
 * file is Windows-1251 text of CRLF lines laid out in numbered blocks 1 to 53. ProjectTextWriter
 * gathers the lines and any warnings; ProjectTextReader cuts the text back into words, numeric
 * lines and text lines, and throws ProjectFileError naming the block and line where it stops.
 * writeProject and readProject must walk the blocks in exactly the same order, since counts
 * written early size the loops of later blocks. captureProject fills a ProjectData from the
 * Runtime for saving, and applyProject puts a read ProjectData into the Runtime.
 */
#include "ProjectFile.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "Runtime.h"

#include <CommaText.h>
#include <Cp1251.h>
#include <Formats.h>

#include <limits>

namespace project {

namespace {
// Growable tables (alarms, mappings, pairs, graph entries, timers, windows):
// a count beyond this is no project but a damaged line.
constexpr int GrowableCapacity = 1000000;
} // namespace

QString ProjectFileError::message() const
{
    // Reads as "блок 3, строка 12: …", with the block set last by setBlock and a 1-based line.
    return QStringLiteral("блок %1, строка %2: %3").arg(block).arg(line).arg(what_);
}

// ------------------------------------------------------------------ reader

ProjectTextReader::ProjectTextReader(const QByteArray& bytes)
{
    // The file is decoded whole before splitting, so line breaks are found among characters, not
    // bytes.
    const QString text = kvx::fromCp1251(bytes);
    m_lines = text.split(QLatin1Char('\n'));
    // Bare LF and CRLF endings read alike, since the writer's CR is stripped here.
    for (QString& l : m_lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // The final line break leaves an empty last piece: "a\r\nb\r\n" splits into "a", "b", "" and
    // keeps two lines.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

void ProjectTextReader::fail(const QString& what) const
{
    throw ProjectFileError(m_block, qMin(m_line + 1, int(m_lines.size()) + 1), what);
}

// Skips spaces, tabs and whole blank lines to the next word. A word never spans lines, and the
// column is left just after it, so the next call continues on the same line.
QString ProjectTextReader::token()
{
    for (;;) {
        if (m_line >= m_lines.size()) {
            if (!m_endAllowed)
                fail(QStringLiteral("файл кончается раньше времени"));
            // Past the end with end allowed, a null string comes back; the numeric readers turn it
            // into 0.
            m_endReached = true;
            return QString();
        }
        const QString& l = m_lines[m_line];
        while (m_col < l.size() && (l[m_col] == QLatin1Char(' ') || l[m_col] == QLatin1Char('\t')))
            ++m_col;
        if (m_col < l.size())
            break;
        ++m_line;
        m_col = 0;
    }
    const QString& l = m_lines[m_line];
    const int start = m_col;
    while (m_col < l.size() && l[m_col] != QLatin1Char(' ') && l[m_col] != QLatin1Char('\t'))
        ++m_col;
    return l.mid(start, m_col - start);
}

qint32 ProjectTextReader::lineInteger()
{
    const QString t = token();
    if (t.isNull())
        return 0;
    qint64 v = 0;
    // The text must be a whole integer in the qint32 range; a longer text is cut to 40 characters
    // in the message.
    if (!kvx::TryStrToInt(t, v) || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        fail(QStringLiteral("\"%1\" не является целым числом").arg(t.left(40)));
    return qint32(v);
}

double ProjectTextReader::lineReal()
{
    const QString t = token();
    if (t.isNull())
        return 0;
    double v = 0;
    if (!kvx::TryStrToFloat(t, v))
        fail(QStringLiteral("\"%1\" не является числом").arg(t.left(40)));
    return v;
}

// Drops whatever is left on the current line; at the end of the file it does nothing, so reads at
// an allowed end stay put.
void ProjectTextReader::endLine()
{
    if (m_line < m_lines.size()) {
        ++m_line;
        m_col = 0;
    }
}

// Reads a number that stands alone on its line; anything after it on that line is ignored.
qint32 ProjectTextReader::integer()
{
    const qint32 v = lineInteger();
    endLine();
    return v;
}

quint32 ProjectTextReader::unsignedInteger()
{
    const QString t = token();
    if (t.isNull())
        return 0;
    qint64 v = 0;
    // Accepts 0 to 4294967295, as for a timer interval; "-1" fails.
    if (!kvx::TryStrToInt(t, v) || v < 0 || v > qint64(std::numeric_limits<quint32>::max()))
        fail(QStringLiteral("\"%1\" не является целым числом без знака").arg(t.left(40)));
    endLine();
    return quint32(v);
}

double ProjectTextReader::real()
{
    const double v = lineReal();
    endLine();
    return v;
}

// Unlike token, a blank line is not skipped but gives an empty text, and leading spaces after the
// current column are kept.
QString ProjectTextReader::text()
{
    if (m_line >= m_lines.size()) {
        if (!m_endAllowed)
            fail(QStringLiteral("файл кончается раньше времени"));
        m_endReached = true;
        return QString();
    }
    const QString s = m_lines[m_line].mid(m_col);
    ++m_line;
    m_col = 0;
    return s;
}

// The count is checked here so that every loop sized by it can trust it: a negative number or one
// beyond capacity stops the read.
int ProjectTextReader::count(int capacity, const char* what)
{
    const qint32 n = integer();
    if (n < 0)
        fail(QStringLiteral("отрицательное число записей (%1): %2").arg(QString::fromUtf8(what)).arg(n));
    if (n > capacity)
        fail(QStringLiteral("записей (%1) %2, а помещается не больше %3").arg(QString::fromUtf8(what)).arg(n).arg(capacity));
    return n;
}

// ------------------------------------------------------------------ writer

void ProjectTextWriter::line(const QString& s)
{
    // Every line ends with CRLF, which the reader strips.
    m_text += s;
    m_text += QLatin1String("\r\n");
}

// A line break inside a text would shift every later line on reading. So each CR or LF becomes a
// space, and a warning names the block and, when given, the owner: "a\r\nb" is written as "a  b".
void ProjectTextWriter::text(const QString& s, const QString& what)
{
    if (!s.contains(QLatin1Char('\r')) && !s.contains(QLatin1Char('\n'))) {
        line(s);
        return;
    }
    QString t = s;
    for (QChar& c : t)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    m_warnings << QStringLiteral("блок %1%2: перевод строки в тексте записан пробелом")
                      .arg(m_block)
                      .arg(what.isEmpty() ? QString() : QStringLiteral(" (") + what + QLatin1Char(')'));
    line(t);
}

void ProjectTextWriter::real(double v)
{
    // Written as RealToText23 spells the number.
    line(kvx::RealToText23(v));
}

QByteArray ProjectTextWriter::bytes() const
{
    // The whole text is encoded to Windows-1251 only once, when the bytes are asked for.
    return kvx::toCp1251(m_text);
}

// ------------------------------------------------------------------ port texts

namespace {
const QStringList& baudTexts()
{
    // The baud texts the file may hold; "Custom" stands for a baud of 0.
    static const QStringList t = {
        QStringLiteral("Custom"), QStringLiteral("110"), QStringLiteral("300"), QStringLiteral("600"),
        QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
        QStringLiteral("14400"), QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("56000"),
        QStringLiteral("57600"), QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("256000")};
    return t;
}
// Pairs of the parity text in the file and the letter kept in the settings.
struct ParityName { const char* text; const char* letter; };
constexpr ParityName parityNames[] = {
    {"None", "N"}, {"Odd", "O"}, {"Even", "E"}, {"Mark", "M"}, {"Space", "S"}};
} // namespace

// Matching ignores case: "custom" gives 0, "19200" gives 19200, and any text not in the list gives
// 9600.
qint32 baudFromText(const QString& text)
{
    for (const QString& b : baudTexts())
        if (b.compare(text, Qt::CaseInsensitive) == 0)
            return b == QLatin1String("Custom") ? 0 : b.toInt();
    return 9600;
}

// The inverse, for writing; any nonzero rate is written as its number.
QString baudText(qint32 baud)
{
    return baud == 0 ? QStringLiteral("Custom") : QString::number(baud);
}

// "even" gives "E"; any unknown text gives "N".
QString parityFromText(const QString& text)
{
    for (const ParityName& p : parityNames)
        if (text.compare(QLatin1String(p.text), Qt::CaseInsensitive) == 0)
            return QLatin1String(p.letter);
    return QStringLiteral("N");
}

// The inverse of parityFromText; an unknown letter is written as "None".
QString parityText(const QString& parity)
{
    for (const ParityName& p : parityNames)
        if (parity.compare(QLatin1String(p.letter), Qt::CaseInsensitive) == 0)
            return QLatin1String(p.text);
    return QStringLiteral("None");
}

// 1.5 stop bits are kept as 3; any text but "2" and "1.5" gives 1.
qint32 stopBitsFromText(const QString& text)
{
    if (text == QLatin1String("2"))
        return 2;
    if (text == QLatin1String("1.5"))
        return 3;
    return 1;
}

QString stopBitsText(qint32 stopBits)
{
    return stopBits == 2 ? QStringLiteral("2") : stopBits == 3 ? QStringLiteral("1.5") : QStringLiteral("1");
}

// ------------------------------------------------------------------ writing

namespace {

QString n(qint64 v) { return QString::number(v); }

// Writes three text lines, then one line of thirteen numbers, then the time-out addend on its own
// line, in the order readOldPathLine reads them. The reader splits on any run of blanks, so the
// one- or two-space gaps do not matter.
void writeOldPathLine(ProjectTextWriter& w, const TModBusPr& l)
{
    w.text(l.DeviceName);
    w.text(l.Port);
    w.text(l.Parity);
    const QString s2 = QStringLiteral("  ");
    w.line(n(l.Baud) + s2 + n(l.DataBits) + s2 + n(l.StopBits) + s2 + n(l.SlaveAddress) + s2 + n(l.InputStart) + s2
           + n(l.InputCount) + s2 + n(l.RegisterStart) + s2 + n(l.RegisterCount) + s2 + n(l.CoilStart) + s2
           + n(l.CoilCount) + QLatin1Char(' ') + n(l.PollCoils ? 1 : 0) + QLatin1Char(' ') + n(l.PollInputs ? 1 : 0)
           + s2 + n(l.PollRegisters ? 1 : 0));
    w.integer(l.TimeoutAddend);
}

// The first line holds eight integers, the PersistInt1 values and three reals. The texts follow
// one per line, each tagged with the variable's name for warnings.
void writeVariable(ProjectTextWriter& w, const Tx2& v)
{
    const QString s2 = QStringLiteral("  ");
    QString a = n(v.LabelLeft) + s2 + n(v.LabelRight) + s2 + n(v.LabelTop) + s2 + n(v.LabelBottom) + s2 + n(v.WriteKind)
                + QLatin1Char(' ') + n(v.PosNo) + QLatin1Char(' ') + n(v.RangeLow) + QLatin1Char(' ') + n(v.RangeHigh)
                + QLatin1Char(' ');
    for (qint32 i : v.PersistInt1)
        a += n(i) + QLatin1Char(' ');
    a += kvx::RealToText23(v.PersistReal[0]) + QLatin1Char(' ') + kvx::RealToText23(v.PersistReal[1])
         + QLatin1Char(' ') + kvx::RealToText23(v.PersistReal[2]);
    w.line(a);
    w.text(v.ValueStr, v.Perem);
    // Written as set only when Visible is exactly 1.
    w.flag(v.Visible == 1);
    w.integer(qint32(v.fon.FontColor));
    w.integer(v.fon.FontSize);
    w.text(v.fon.FontName, v.Perem);
    w.text(v.AppName, v.Perem);
    w.text(v.TopicName, v.Perem);
    w.text(v.ItemName, v.Perem);
    w.line(n(v.fon.FontStyle) + s2 + n(v.LineNo) + s2 + n(v.slot));
    w.text(v.Path, v.Perem);
    w.text(v.Perem, v.Perem);
    for (const QString& t : v.PersistText)
        w.text(t, v.Perem);
    w.text(v.Script, v.Perem);
}

} // namespace

// Counts come before their entries, but some blocks have no count of their own. Blocks 29, 36 and
// 48 carry one entry per variable, block 50 one per alarm and block 53 one per discrete input, so
// the reader sizes them by blocks 13, 21 and 27.
QByteArray writeProject(const ProjectData& d, IProjectSection* devices, QStringList* warnings)
{
    ProjectTextWriter w;
    w.setBlock(1);
    w.integer(d.schemeFiles.size());
    w.setBlock(2);
    for (const QString& s : d.schemeFiles)
        w.text(s);
    w.setBlock(3);
    w.integer(d.timers.size());
    w.setBlock(4);
    for (const ProjectTimer& t : d.timers) {
        w.text(t.name);
        w.integer(t.interval);
        w.text(t.script, t.name);
    }
    w.setBlock(5);
    w.text(d.startupScript);
    w.setBlock(6);
    w.text(d.fileArchiveTarget);
    w.setBlock(7);
    w.text(kvx::WriteCommaText(d.fileArchiveNames));
    w.setBlock(8);
    w.integer(d.dataToFilInterval);
    w.setBlock(9);
    w.integer(d.oldPathLines.size());
    w.setBlock(10);
    for (const TModBusPr& l : d.oldPathLines)
        writeOldPathLine(w, l);
    w.setBlock(11);
    w.integer(d.meters.size());
    w.setBlock(12);
    for (const Tce6850Pr& m : d.meters) {
        w.text(m.Name);
        w.text(m.Port);
        w.text(m.Speed);
        w.text(m.Address);
        w.text(m.Timeout);
    }
    w.setBlock(13);
    w.integer(qint64(d.variables.size()));
    w.setBlock(14);
    for (const Tx2& v : d.variables)
        writeVariable(w, v);
    w.setBlock(15);
    // Block 15 holds four numbers on one line; the graph count is the third, and block 17 has that
    // many entries.
    w.line(n(d.excelLogItemCount) + QLatin1Char(' ') + n(d.fileLogItemCount) + QLatin1Char(' ') + n(d.graphs.size())
           + QLatin1Char(' ') + n(d.excelLogInterval));
    w.setBlock(16);
    w.text(d.valueLogFileName);
    w.setBlock(17);
    for (const ProjectGraph& g : d.graphs) {
        w.text(g.name);
        w.integer(g.flag);
        w.real(g.value);
    }
    w.setBlock(18);
    // The value log name is written in both block 16 and block 18; the reader keeps the later one.
    w.text(d.valueLogFileName);
    w.setBlock(19);
    w.integer(d.opcServers.size());
    w.setBlock(20);
    for (const OPCservertype& s : d.opcServers) {
        w.text(s.Servername_B);
        w.text(s.Comp_Name);
        w.integer(s.Interv_OPC);
        w.text(s.ObjectName);
    }
    w.setBlock(21);
    w.integer(d.alarms.size());
    w.setBlock(22);
    for (const TAlarm_Type& a : d.alarms) {
        w.text(a.name);
        w.text(a.message, a.name);
        w.text(a.condition, a.name);
        w.integer(a.reserved);
        w.integer(a.priority);
        w.text(a.soundFile, a.name);
        w.integer(a.backColor);
        w.integer(a.fontColor);
        w.integer(a.bold);
        w.integer(a.useStyle);
    }
    const ModbusSlaveSettings& s = d.slave;
    w.setBlock(23);
    w.text(s.Port);
    // Baud, stop bits and parity go in as text through the converters above.
    w.line(baudText(s.Baud));
    w.line(stopBitsText(s.StopBits));
    w.line(parityText(s.Parity));
    w.setBlock(24);
    w.integer(s.MbSlaveAddress);
    w.setBlock(25);
    w.flag(s.AllowRunTimeProperties);
    w.setBlock(26);
    w.flag(d.useModbusRtu);
    w.setBlock(27);
    // Three counts on three lines; block 28 then lists coils, discrete inputs and holding
    // registers in that order, and only the registers carry a data type.
    w.integer(s.Coils.size());
    w.integer(s.Inputs.size());
    w.integer(s.Registers.size());
    w.setBlock(28);
    for (const TMBConnections& c : s.Coils) {
        w.text(c.Name);
        w.integer(c.Address);
    }
    for (const TMBConnections& c : s.Inputs) {
        w.text(c.Name);
        w.integer(c.Address);
    }
    for (const TMBConnections& c : s.Registers) {
        w.text(c.Name);
        w.integer(c.Address);
        w.integer(c.DataType);
    }
    w.setBlock(29);
    for (const Tx2& v : d.variables)
        w.text(v.Rus_name, v.Perem);
    w.setBlock(30);
    w.flag(d.useModbusTcp);
    w.integer(s.ModbusTcpPort);
    w.setBlock(31);
    w.integer(d.gotoNames.size());
    w.setBlock(32);
    for (const TNames_Goto& p : d.gotoNames) {
        w.text(p.TypedName);
        w.text(p.SchemeName);
    }
    w.setBlock(33);
    w.integer(d.scanPeriod);
    w.setBlock(34);
    w.text(d.editPasswordDigest);
    w.setBlock(35);
    w.flag(d.useIec104);
    w.integer(s.Iec104Port);
    w.setBlock(36);
    for (const Tx2& v : d.variables) {
        w.text(v.Obj_Rus_Name, v.Perem);
        w.text(v.Obj_Eng_Name, v.Perem);
        w.text(v.Reg_Name, v.Perem);
    }
    w.setBlock(37);
    w.integer(d.users.size());
    w.setBlock(38);
    for (const TUsers& u : d.users) {
        w.text(u.Login);
        w.text(u.Digest);
        w.text(u.FullName, u.Login);
        w.text(u.Position, u.Login);
        w.integer(u.Reserved);
    }
    w.setBlock(39);
    w.flag(d.showAlarmWindowAtStart);
    w.integer(d.alarmWindowWidth);
    w.integer(d.alarmWindowHeight);
    w.integer(d.alarmWindowLeft);
    w.integer(d.alarmWindowTop);
    w.setBlock(40);
    w.flag(d.forbidControlWithoutLogin);
    w.flag(d.useDmz);
    w.integer(d.dmzMode);
    w.integer(d.dmzPort);
    w.text(d.dmzHost);
    w.setBlock(41);
    // The devices section writes blocks 41 to 47 itself. Without one, the zero counts below are
    // the only values readProject accepts when it too has no section.
    if (devices) {
        devices->write(w);
    } else {
        w.integer(0); // 41: no devices
        w.setBlock(44);
        w.integer(0); // 44: no modems
        w.setBlock(47);
        w.integer(0); // 47: repeat count
    }
    w.setBlock(48);
    for (const Tx2& v : d.variables) {
        w.flag(v.DiskrPerem);
        w.flag(v.ArchGhurnal);
        w.flag(v.ArchIzmen);
        w.flag(v.ArchInterval);
        w.integer(v.PersistInt2[0]);
        w.integer(v.PersistInt2[1]);
    }
    w.setBlock(49);
    w.flag(d.createSqlFiles);
    w.setBlock(50);
    for (const TAlarm_Type& a : d.alarms) {
        w.text(a.clearMessage, a.name);
        w.flag(a.journal);
    }
    w.setBlock(51);
    w.flag(d.useWebServer);
    w.integer(d.webServerPort);
    w.integer(d.measurePeriodUnit);
    w.integer(d.measurePeriod);
    w.integer(s.Iec104W);
    w.integer(s.Iec104K);
    w.setBlock(52);
    w.text(d.fileArchiveTimeFormat);
    w.text(d.fileArchiveSpare);
    w.setBlock(53);
    for (const TMBConnections& c : s.Inputs)
        w.integer(c.CommandAddress);
    // The warnings are about flattened line breaks; the file is written either way.
    if (warnings)
        *warnings = w.warnings();
    return w.bytes();
}

// ------------------------------------------------------------------ reading

namespace {

void readOldPathLine(ProjectTextReader& r, TModBusPr& l)
{
    l.DeviceName = r.text();
    l.Port = r.text();
    l.Parity = r.text();
    l.Baud = r.lineInteger();
    l.DataBits = r.lineInteger();
    const qint32 stop = r.lineInteger();
    // Stop bits must fit 0..255.
    if (stop < 0 || stop > 255)
        r.fail(QStringLiteral("стоповых битов %1").arg(stop));
    l.StopBits = stop;
    l.SlaveAddress = r.lineInteger();
    l.InputStart = r.lineInteger();
    l.InputCount = r.lineInteger();
    l.RegisterStart = r.lineInteger();
    l.RegisterCount = r.lineInteger();
    l.CoilStart = r.lineInteger();
    l.CoilCount = r.lineInteger();
    // A poll flag is on only when the number is exactly 1.
    l.PollCoils = r.lineInteger() == 1;
    l.PollInputs = r.lineInteger() == 1;
    l.PollRegisters = r.lineInteger() == 1;
    // Drops anything left on the number line before the time-out addend.
    r.endLine();
    l.TimeoutAddend = r.integer();
}

// `number` is the variable's 1-based position, used only in messages.
void readVariable(ProjectTextReader& r, Tx2& v, int number)
{
    v.LabelLeft = r.lineInteger();
    v.LabelRight = r.lineInteger();
    v.LabelTop = r.lineInteger();
    v.LabelBottom = r.lineInteger();
    v.WriteKind = r.lineInteger();
    v.PosNo = r.lineInteger();
    v.RangeLow = r.lineInteger();
    v.RangeHigh = r.lineInteger();
    for (qint32& i : v.PersistInt1)
        i = r.lineInteger();
    for (double& x : v.PersistReal)
        x = r.lineReal();
    // As in the writer, the texts start on the next line.
    r.endLine();
    v.ValueStr = r.text();
    const qint32 visible = r.integer();
    // Any value other than 0 or 1 leaves Visible as it was.
    if (visible == 1)
        v.Visible = 1;
    else if (visible == 0)
        v.Visible = 0;
    // Read signed and taken as unsigned, the reverse of the writer's cast: -1 becomes 0xFFFFFFFF.
    v.fon.FontColor = quint32(r.integer());
    v.fon.FontSize = r.integer();
    v.fon.FontName = r.text();
    v.AppName = r.text();
    v.TopicName = r.text();
    v.ItemName = r.text();
    v.fon.FontStyle = r.lineInteger();
    v.LineNo = r.lineInteger();
    const qint32 slot = r.lineInteger();
    // The type is kept in a byte, so it must fit 0..255.
    if (slot < 0 || slot > 255)
        r.fail(QStringLiteral("тип переменной %1 вне 0..255").arg(slot));
    v.slot = quint8(slot);
    r.endLine();
    v.Path = r.text();
    v.Perem = r.text();
    // checkName returns the reason a name is refused, or empty when it is accepted; a refused name
    // stops the read.
    const QString bad = VariableTable::checkName(v.Perem);
    if (!bad.isEmpty())
        r.fail(QStringLiteral("переменная %1: %2").arg(number).arg(bad));
    for (QString& t : v.PersistText)
        t = r.text();
    v.Script = r.text();
}

} // namespace

// Entries are appended to d's lists, so d should come in empty. The variables are sized by block
// 13 and filled in place, so that blocks 29, 36 and 48 can walk them. A ProjectFileError leaves d
// partly filled.
void readProject(const QByteArray& bytes, ProjectData& d, IProjectSection* devices)
{
    ProjectTextReader r(bytes);
    r.setBlock(1);
    const int windows = r.count(GrowableCapacity, "окна схем");
    r.setBlock(2);
    for (int i = 0; i < windows; ++i)
        d.schemeFiles << r.text();
    r.setBlock(3);
    const int timers = r.count(GrowableCapacity, "таймеры");
    r.setBlock(4);
    for (int i = 0; i < timers; ++i) {
        ProjectTimer t;
        t.name = r.text();
        t.interval = r.unsignedInteger();
        t.script = r.text();
        d.timers << t;
    }
    r.setBlock(5);
    d.startupScript = r.text();
    r.setBlock(6);
    d.fileArchiveTarget = r.text();
    r.setBlock(7);
    d.fileArchiveNames = kvx::ReadCommaText(r.text());
    r.setBlock(8);
    {
        // Unlike the other numbers, a bad or out-of-range interval does not stop the read but
        // gives 10000.
        const QString t = r.text().trimmed();
        qint64 v = 0;
        d.dataToFilInterval = kvx::TryStrToInt(t, v) && v >= 0 && v <= qint64(std::numeric_limits<quint32>::max())
                                  ? quint32(v)
                                  : 10000;
    }
    r.setBlock(9);
    // At most OldPathLineSlots lines are read, so applyProject's slots from 1 up hold them.
    const int lines = r.count(OldPathLineSlots, "линии ModBus");
    r.setBlock(10);
    for (int i = 0; i < lines; ++i) {
        TModBusPr l;
        readOldPathLine(r, l);
        d.oldPathLines << l;
    }
    r.setBlock(11);
    const int meters = r.count(MeterSlots, "счётчики");
    r.setBlock(12);
    for (int i = 0; i < meters; ++i) {
        Tce6850Pr m;
        m.Name = r.text();
        m.Port = r.text();
        m.Speed = r.text();
        m.Address = r.text();
        m.Timeout = r.text();
        d.meters << m;
    }
    r.setBlock(13);
    const int vars = r.count(VariableTable::Capacity, "переменные");
    r.setBlock(14);
    d.variables.resize(size_t(vars));
    for (int i = 0; i < vars; ++i)
        readVariable(r, d.variables[size_t(i)], i + 1);
    r.setBlock(15);
    d.excelLogItemCount = r.lineInteger();
    d.fileLogItemCount = r.lineInteger();
    // Checked here because this count shares its line with other numbers and does not go through
    // count().
    const qint32 graphs = r.lineInteger();
    if (graphs < 0 || graphs > GrowableCapacity)
        r.fail(QStringLiteral("число графиков %1").arg(graphs));
    d.excelLogInterval = r.lineInteger();
    r.endLine();
    r.setBlock(16);
    d.valueLogFileName = r.text();
    r.setBlock(17);
    for (int i = 0; i < graphs; ++i) {
        ProjectGraph g;
        g.name = r.text();
        g.flag = r.integer();
        g.value = r.real();
        d.graphs << g;
    }
    r.setBlock(18);
    // Overwrites the name read in block 16.
    d.valueLogFileName = r.text();
    r.setBlock(19);
    const int servers = r.count(OpcServerSlots, "серверы OPC");
    r.setBlock(20);
    for (int i = 0; i < servers; ++i) {
        OPCservertype s;
        s.Servername_B = r.text();
        s.Comp_Name = r.text();
        s.Interv_OPC = r.integer();
        s.ObjectName = r.text();
        d.opcServers << s;
    }
    r.setBlock(21);
    const int alarms = r.count(GrowableCapacity, "аварии");
    r.setBlock(22);
    for (int i = 0; i < alarms; ++i) {
        TAlarm_Type a;
        a.name = r.text();
        a.message = r.text();
        a.condition = r.text();
        a.reserved = r.integer();
        a.priority = r.integer();
        a.soundFile = r.text();
        a.backColor = r.integer();
        a.fontColor = r.integer();
        a.bold = r.integer();
        a.useStyle = r.integer();
        d.alarms << a;
    }

    // Blocks appended over the years: an older file ends somewhere here.
    r.setEndAllowed(true);
    // From here on, a file that ends gives empty texts and zeros instead of failing, and the
    // defaults below take over: an empty baud gives 9600, a zero scan period gives 1000.
    ModbusSlaveSettings& s = d.slave;
    r.setBlock(23);
    s.Port = r.text();
    // Trimmed before matching, so stray blanks around "9600" do not fall back to the default.
    s.Baud = baudFromText(r.text().trimmed());
    s.StopBits = stopBitsFromText(r.text().trimmed());
    s.Parity = parityFromText(r.text().trimmed());
    r.setBlock(24);
    s.MbSlaveAddress = r.integer();
    r.setBlock(25);
    s.AllowRunTimeProperties = r.flag();
    r.setBlock(26);
    d.useModbusRtu = r.flag();
    r.setBlock(27);
    const int c0 = r.count(GrowableCapacity, "катушки");
    const int c1 = r.count(GrowableCapacity, "дискретные входы");
    const int c4 = r.count(GrowableCapacity, "регистры хранения");
    r.setBlock(28);
    // Each list is cleared first, so earlier settings do not survive a read.
    auto rows = [&](QList<TMBConnections>& list, int count, bool withType) {
        list.clear();
        for (int i = 0; i < count; ++i) {
            TMBConnections c;
            c.Name = r.text();
            c.Address = r.integer();
            if (withType)
                c.DataType = r.integer();
            list << c;
        }
    };
    rows(s.Coils, c0, false);
    rows(s.Inputs, c1, false);
    rows(s.Registers, c4, true);
    r.setBlock(29);
    // One descriptive name per variable, in the order of block 14.
    for (Tx2& v : d.variables)
        v.Rus_name = r.text();
    r.setBlock(30);
    d.useModbusTcp = r.flag();
    s.ModbusTcpPort = r.integer();
    r.setBlock(31);
    const int pairs = r.count(GrowableCapacity, "пары навигации");
    r.setBlock(32);
    for (int i = 0; i < pairs; ++i) {
        TNames_Goto p;
        p.TypedName = r.text();
        p.SchemeName = r.text();
        d.gotoNames << p;
    }
    r.setBlock(33);
    d.scanPeriod = r.integer();
    // A period below 500 ms, including 0 from a file that ended earlier, becomes 1000.
    if (d.scanPeriod < 500)
        d.scanPeriod = 1000;
    r.setBlock(34);
    d.editPasswordDigest = r.text();
    r.setBlock(35);
    d.useIec104 = r.flag();
    s.Iec104Port = r.integer();
    r.setBlock(36);
    for (Tx2& v : d.variables) {
        v.Obj_Rus_Name = r.text();
        v.Obj_Eng_Name = r.text();
        v.Reg_Name = r.text();
    }
    r.setBlock(37);
    // At most UserSlots users are read, the size of Runtime::Users.
    const int users = r.count(UserSlots, "пользователи");
    r.setBlock(38);
    for (int i = 0; i < users; ++i) {
        TUsers u;
        u.Login = r.text();
        u.Digest = r.text();
        u.FullName = r.text();
        u.Position = r.text();
        u.Reserved = r.integer();
        d.users << u;
    }
    r.setBlock(39);
    d.showAlarmWindowAtStart = r.flag();
    d.alarmWindowWidth = r.integer();
    d.alarmWindowHeight = r.integer();
    d.alarmWindowLeft = r.integer();
    d.alarmWindowTop = r.integer();
    r.setBlock(40);
    d.forbidControlWithoutLogin = r.flag();
    d.useDmz = r.flag();
    d.dmzMode = r.integer();
    d.dmzPort = r.integer();
    d.dmzHost = r.text();
    r.setBlock(41);
    if (devices) {
        devices->read(r);
    } else {
        // Without a devices section only an empty one is accepted; the repeat count of block 47 is
        // read and dropped.
        if (r.integer() != 0)
            r.fail(QStringLiteral("устройства ModBus здесь не читаются"));
        r.setBlock(44);
        if (r.integer() != 0)
            r.fail(QStringLiteral("GSM-модемы здесь не читаются"));
        r.setBlock(47);
        r.integer();
    }
    r.setBlock(48);
    for (Tx2& v : d.variables) {
        v.DiskrPerem = r.flag();
        v.ArchGhurnal = r.flag();
        v.ArchIzmen = r.flag();
        v.ArchInterval = r.flag();
        v.PersistInt2[0] = r.integer();
        v.PersistInt2[1] = r.integer();
    }
    r.setBlock(49);
    d.createSqlFiles = r.flag();
    r.setBlock(50);
    for (TAlarm_Type& a : d.alarms) {
        a.clearMessage = r.text();
        // Stored as 1 or 0.
        a.journal = r.flag() ? 1 : 0;
    }
    r.setBlock(51);
    d.useWebServer = r.flag();
    d.webServerPort = r.integer();
    d.measurePeriodUnit = r.integer();
    d.measurePeriod = r.integer();
    s.Iec104W = r.integer();
    s.Iec104K = r.integer();
    // Below 2, including 0 from a file that ended earlier, the two values fall back to 8 and 12.
    if (s.Iec104W < 2)
        s.Iec104W = 8;
    if (s.Iec104K < 2)
        s.Iec104K = 12;
    r.setBlock(52);
    d.fileArchiveTimeFormat = r.text();
    d.fileArchiveSpare = r.text();
    r.setBlock(53);
    // One command address per discrete input, in the order of block 28.
    for (TMBConnections& c : s.Inputs)
        c.CommandAddress = r.integer();
}

// ------------------------------------------------------------------ program state

ProjectData captureProject(Runtime& rt)
{
    // Takes the Runtime non-const because it also drops the old marker from
    // Runtime::FileArchiveNames itself.
    ProjectData d;
    for (int i = 0; i < rt.ScriptTimers.count(); ++i) {
        const ScriptTimerList::Entry& e = rt.ScriptTimers.at(i);
        ProjectTimer t;
        t.name = e.name;
        // Negative intervals are saved as 0.
        t.interval = quint32(qMax(0, e.timer.Interval));
        t.script = e.timer.Script;
        d.timers << t;
    }
    d.fileArchiveTarget = rt.FileArchiveTarget;
    // A leading "1" entry (with the one after it) is an old marker, dropped on save.
    if (!rt.FileArchiveNames.isEmpty() && rt.FileArchiveNames.first() == QLatin1String("1")) {
        // The marker goes from the Runtime too, so it is gone from memory after the save: ["1",
        // "x", "a"] leaves ["a"].
        rt.FileArchiveNames.removeFirst();
        if (!rt.FileArchiveNames.isEmpty())
            rt.FileArchiveNames.removeFirst();
    }
    d.fileArchiveNames = rt.FileArchiveNames;
    d.dataToFilInterval = quint32(qMax(0, rt.DataToFilInterval));
    // The Runtime's tables are 1-based with slot 0 unused; counts past the slots are cut.
    for (int i = 1; i <= rt.OldPathLineCount && i <= OldPathLineSlots; ++i)
        d.oldPathLines << rt.OldPathLines[size_t(i)];
    for (int i = 1; i <= rt.MeterCount && i <= MeterSlots; ++i)
        d.meters << rt.Meters[size_t(i)];
    const VariableTable& vars = rt.vars();
    d.variables.reserve(size_t(vars.count()));
    for (int i = 1; i <= vars.count(); ++i)
        d.variables.push_back(vars.at(i));
    d.excelLogItemCount = rt.ExcelLogItemCount;
    d.fileLogItemCount = rt.FileLogItemCount;
    d.excelLogInterval = rt.ExcelLogInterval;
    d.valueLogFileName = rt.ValueLogFileName;
    // Graph entry 0 is an empty placeholder, so saving starts at 1.
    for (int i = 1; i < rt.GraphEntries.size(); ++i) {
        const SPG2& g = rt.GraphEntries[i];
        d.graphs << ProjectGraph{g.Name, g.Shown ? 1 : 0, g.Value};
    }
    for (int i = 1; i <= rt.OpcServerCount && i <= OpcServerSlots; ++i)
        d.opcServers << rt.OpcServers[size_t(i)];
    d.alarms = rt.alarms().alarms();
    d.slave = rt.SlaveSettings;
    d.useModbusRtu = rt.pipeline().UseMbRtuSlave;
    d.useModbusTcp = rt.pipeline().UseMbTcpSlave;
    d.useIec104 = rt.pipeline().UseIec104;
    // GotoNames also keeps an empty entry at 0, hence the bound on its size.
    for (int i = 1; i <= rt.GotoCount && i < rt.GotoNames.size(); ++i)
        d.gotoNames << rt.GotoNames[i];
    d.scanPeriod = rt.ScanPeriod;
    d.editPasswordDigest = rt.EditPasswordDigest;
    for (int i = 1; i <= rt.UserCount && i <= UserSlots; ++i)
        d.users << rt.Users[size_t(i)];
    d.showAlarmWindowAtStart = rt.alarms().ShowAlarmWindowAtStart;
    d.alarmWindowWidth = rt.alarms().AlarmWindowWidth;
    d.alarmWindowHeight = rt.alarms().AlarmWindowHeight;
    d.alarmWindowLeft = rt.alarms().AlarmWindowLeft;
    d.alarmWindowTop = rt.alarms().AlarmWindowTop;
    d.forbidControlWithoutLogin = rt.ForbidControlWithoutLogin;
    d.useDmz = rt.pipeline().UseDmz;
    d.dmzMode = rt.pipeline().DmzMode;
    d.dmzPort = rt.pipeline().DmzPort;
    d.dmzHost = rt.pipeline().DmzHost;
    d.createSqlFiles = rt.pipeline().CreateSQL_Files;
    d.useWebServer = rt.UseWebServer;
    d.webServerPort = rt.WebServerPort;
    d.measurePeriodUnit = rt.MeasurePeriodUnit;
    d.measurePeriod = rt.MeasurePeriod;
    d.fileArchiveTimeFormat = rt.FileArchiveTimeFormat;
    d.fileArchiveSpare = rt.FileArchiveSpare;
    return d;
}

// Variables are added to the variable table as it stands, which is not emptied here, while script
// timers are cleared first. Table slots past a new count keep what they held; the counts bound
// every loop over them in this file.
void applyProject(Runtime& rt, ProjectData&& d)
{
    rt.ScriptTimers.clear();
    for (const ProjectTimer& t : d.timers)
        rt.ScriptTimers.add(t.name, t.interval, t.script);
    rt.FileArchiveTarget = d.fileArchiveTarget;
    rt.FileArchiveNames = d.fileArchiveNames;
    // Clamped, so a stored interval above the qint32 range becomes 2147483647 instead of wrapping.
    rt.DataToFilInterval = qint32(qMin<quint32>(d.dataToFilInterval, quint32(std::numeric_limits<qint32>::max())));
    rt.OldPathLineCount = int(d.oldPathLines.size());
    // readProject's caps keep these indices within the slots: at most OldPathLineSlots lines,
    // MeterSlots meters, OpcServerSlots servers and UserSlots users.
    for (int i = 0; i < d.oldPathLines.size(); ++i)
        rt.OldPathLines[size_t(i + 1)] = d.oldPathLines[i];
    rt.MeterCount = int(d.meters.size());
    for (int i = 0; i < d.meters.size(); ++i)
        rt.Meters[size_t(i + 1)] = d.meters[i];
    VariableTable& vars = rt.vars();
    for (Tx2& v : d.variables)
        vars.add(v);
    rt.ExcelLogItemCount = d.excelLogItemCount;
    rt.FileLogItemCount = d.fileLogItemCount;
    rt.ExcelLogInterval = d.excelLogInterval;
    rt.ValueLogFileName = d.valueLogFileName;
    // Entry 0 is the empty placeholder. Each entry starts from the one already at its place, so
    // fields the file does not hold survive and only name, shown state and value change.
    QList<SPG2> graphs{SPG2{}};
    for (int i = 0; i < d.graphs.size(); ++i) {
        SPG2 g = i + 1 < rt.GraphEntries.size() ? rt.GraphEntries[i + 1] : SPG2{};
        g.Name = d.graphs[i].name;
        // A stored flag other than 0 or 1 keeps the present Shown.
        if (d.graphs[i].flag == 1)
            g.Shown = 1;
        else if (d.graphs[i].flag == 0)
            g.Shown = 0;
        g.Value = d.graphs[i].value;
        graphs << g;
    }
    rt.GraphEntries = graphs;
    // Both graph lists get the same entries.
    rt.GraphEntries2 = graphs;
    rt.OpcServerCount = int(d.opcServers.size());
    for (int i = 0; i < d.opcServers.size(); ++i)
        rt.OpcServers[size_t(i + 1)] = d.opcServers[i];
    rt.alarms().setAlarms(d.alarms);
    rt.SlaveSettings = d.slave;
    rt.pipeline().UseMbRtuSlave = d.useModbusRtu;
    rt.pipeline().UseMbTcpSlave = d.useModbusTcp;
    rt.pipeline().UseIec104 = d.useIec104;
    // Rebuilt with the empty entry 0 in front, matching the 1-based GotoCount.
    rt.GotoNames = QList<TNames_Goto>{TNames_Goto{}} + d.gotoNames;
    rt.GotoCount = int(d.gotoNames.size());
    rt.ScanPeriod = d.scanPeriod;
    rt.EditPasswordDigest = d.editPasswordDigest;
    rt.UserCount = int(d.users.size());
    for (int i = 0; i < d.users.size(); ++i)
        rt.Users[size_t(i + 1)] = d.users[i];
    AlarmTable& alarms = rt.alarms();
    // The stored place is kept whatever the flag, so that the next save
    // writes it back; the window takes it only when the flag is set.
    alarms.ShowAlarmWindowAtStart = d.showAlarmWindowAtStart;
    alarms.AlarmWindowWidth = d.alarmWindowWidth;
    alarms.AlarmWindowHeight = d.alarmWindowHeight;
    alarms.AlarmWindowLeft = d.alarmWindowLeft;
    alarms.AlarmWindowTop = d.alarmWindowTop;
    rt.ForbidControlWithoutLogin = d.forbidControlWithoutLogin;
    rt.pipeline().UseDmz = d.useDmz;
    rt.pipeline().DmzMode = d.dmzMode;
    rt.pipeline().DmzPort = d.dmzPort;
    rt.pipeline().DmzHost = d.dmzHost;
    rt.pipeline().CreateSQL_Files = d.createSqlFiles;
    rt.UseWebServer = d.useWebServer;
    rt.WebServerPort = d.webServerPort;
    rt.MeasurePeriodUnit = d.measurePeriodUnit;
    rt.MeasurePeriod = d.measurePeriod;
    rt.FileArchiveTimeFormat = d.fileArchiveTimeFormat;
    rt.FileArchiveSpare = d.fileArchiveSpare;
}

} // namespace project
