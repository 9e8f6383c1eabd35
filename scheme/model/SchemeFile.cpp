/*
 * Writes a scheme model, its recording options and its placed-control records as CP1251 text with
 * CR LF line ends, and reads such text back into SchemeFileData. SchemeTextWriter collects the
 * lines. SchemeTextReader walks the split lines with a line and column cursor; its first failure
 * sticks, so later reads give zero or empty and only that first error is reported. The blocks come
 * in a fixed order: header, elements, wires, label variables, matrix, bare track bars, options,
 * legacy groups and components, scripts, controls. saveSchemeFile copies pictures beside the file
 * and collects control records before it writes; loadSchemeFile reads and then resolves picture
 * names against the scheme's folder.
 */
#include "SchemeFile.h"

#include <Cp1251.h>
#include <Formats.h>
#include <Paths.h>
#include <TextFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <iterator>
#include <limits>

namespace scheme {

namespace {

// Upper bound on the label-variable count in the header; a larger count fails the read.
constexpr int LegacyVariableCapacity = 12600;

QString num(qint64 v) { return QString::number(v); }
// Every real is written so that the reader takes it back: a value that is not
// a number as 0, the infinities and the values that would round up past the
// largest double (the largest double itself among them) as the largest
// 15-digit value below it.
QString real(double v)
{
    if (std::isnan(v))
        v = 0;
    QString t = kvx::RealToText23(v);
    double back = 0;
    // The check is a round trip through the same parser realValue uses, so whatever is written is
    // guaranteed to read back.
    if (!kvx::TryStrToFloat(t, back))
        t = v < 0 ? QStringLiteral("-1.79769313486231E+0308") : QStringLiteral(" 1.79769313486231E+0308");
    return t;
}

} // namespace

// ---------------------------------------------------------------- writing

void SchemeTextWriter::line(const QString& s)
{
    m_text += s;
    // Every line ends in CR LF, the last one included.
    m_text += QLatin1String("\r\n");
}

void SchemeTextWriter::text(const QString& s)
{
    // A line break inside a text would split one field over two lines and shift every later field
    // of the record, so line breaks become blanks.
    QString t = s;
    // A zero character would make the file no text the reader takes.
    for (QChar& c : t)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            c = QLatin1Char(' ');
    line(t);
}

QByteArray SchemeTextWriter::bytes() const
{
    // The text is encoded as CP1251 only here, when the bytes are asked for.
    return kvx::toCp1251(m_text);
}

void writeElementRecord(SchemeTextWriter& w, const ret& e)
{
    w.line(e.used ? QStringLiteral("1 ") : QStringLiteral("0 "));
    QString s;
    // Numbers are separated by one or two blanks exactly as given; the reader skips any run of
    // blanks, so only the order of the fields matters.
    auto i = [&](qint32 v, const char* sep) { s += num(v); s += QLatin1String(sep); };
    auto r = [&](double v, const char* sep) { s += real(v); s += QLatin1String(sep); };
    i(e.x1, " "); i(e.x2, " "); i(e.y1, " "); i(e.y2, " ");
    i(e.pin1X, " "); i(e.pin3X, " "); i(e.pin3Y, " "); i(e.pin1Y, " "); i(e.pin2X, " "); i(e.pin2Y, " ");
    i(e.kind, " ");
    i(e.nodeNo, " "); i(e.orientation, " "); i(e.lastInt, " ");
    r(e.lateReal[0], " "); r(e.lateReal[1], " ");
    // The spare reals go out in the order 0, 2, 4, 1, 3, 5, 6, 7, 8. readElementRecord reads them
    // in the same order, so both places must change together.
    r(e.spareReal[0], " "); r(e.spareReal[2], "  "); r(e.spareReal[4], "  "); r(e.spareReal[1], "  ");
    r(e.spareReal[3], " "); r(e.spareReal[5], " "); r(e.spareReal[6], " "); r(e.spareReal[7], "  ");
    r(e.spareReal[8], "  ");
    i(e.labelNo, " "); i(e.stateLine, " "); i(e.sourceKind, "  "); i(e.penColour, "  ");
    for (double p : e.param)
        r(p, " ");
    i(e.colourState, " "); i(e.spareInt1, " "); i(e.spareInt2, " "); i(e.role, " "); i(e.windingFlag2, " ");
    // The last number on the line has no blank after it.
    s += num(e.windingFlag3);
    w.line(s);
    // The six texts take one line each and go through text(), so a line break inside one cannot
    // shift the record.
    w.text(e.script);
    w.text(e.name);
    w.text(e.stateFile);
    w.text(e.source1);
    w.text(e.source2);
    w.text(e.source3);
    w.line(num(e.state) + QStringLiteral("  ") + num(e.pictureNo));
    // Only the bare file name of each picture is stored; for example, "C:\pics\on.bmp" is written
    // as "on.bmp".
    w.text(pictureFileName(e.pictureOn));
    w.text(pictureFileName(e.pictureOff));
}

void writeWireRecord(SchemeTextWriter& w, const retprov& p)
{
    w.line(p.used ? QStringLiteral("1 ") : QStringLiteral("0 "));
    QString s;
    auto i = [&](qint32 v) { s += num(v); s += QLatin1Char(' '); };
    i(p.nodeNo);
    s += real(p.param1) + QLatin1Char(' ');
    s += real(p.param2) + QLatin1Char(' ');
    i(p.fromElement); i(p.fromElement); i(p.fromPin); i(p.toElement); i(p.toPin);
    i(p.x1); i(p.y1); i(p.y3); i(p.x4); i(p.y5); i(p.x6); i(p.y7); i(p.x2);
    // The word is read back by readWireRecord, which compares it without regard to case.
    s += p.isLine ? QStringLiteral("TRUE ") : QStringLiteral("FALSE ");
    w.line(s);
}

void writeMatrix(SchemeTextWriter& w, const SchemeModel& m)
{
    // Writes one line per element with one number per wire, both counted from 1. With no wires
    // every row is an empty line.
    for (int e = 1; e <= m.elementCount; ++e) {
        QString s;
        for (int c = 1; c <= m.wireCount; ++c)
            s += num(m.matrix(e, c)) + QLatin1Char(' ');
        w.line(s);
    }
}

void writeLegacyVariableRecord(SchemeTextWriter& w, const LegacyVariableRecord& v)
{
    // The label rectangle, write kind, position and range share one line; visible, font colour and
    // font size follow on lines of their own.
    w.line(num(v.labelLeft) + QStringLiteral("  ") + num(v.labelRight) + QStringLiteral("  ") + num(v.labelTop)
           + QStringLiteral("  ") + num(v.labelBottom) + QStringLiteral("  ") + num(v.writeKind) + QLatin1Char(' ')
           + num(v.posNo) + QLatin1Char(' ') + num(v.rangeLow) + QLatin1Char(' ') + num(v.rangeHigh));
    w.text(v.valueStr);
    w.line(num(v.visible));
    w.line(num(v.fontColor));
    w.line(num(v.fontSize));
    w.text(v.fontName);
    w.text(v.appName);
    w.text(v.topicName);
    w.text(v.itemName);
    w.line(num(v.fontStyle) + QStringLiteral("  ") + num(v.lineNo) + QStringLiteral("  ") + num(v.slot));
    w.text(v.path);
    w.text(v.perem);
}

// ---------------------------------------------------------------- reading

SchemeTextReader::SchemeTextReader(const QString& text)
{
    // The text is split on LF only and a trailing CR is then chopped, so CR LF and LF files read
    // alike; a CR in mid-line stays inside its line.
    m_lines = text.split(QStringLiteral("\n"));
    for (QString& l : m_lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // The empty item left after a final line end is dropped. "a\r\nb\r\n" gives ["a","b"];
    // "a\r\nb" also gives ["a","b"], but its last line is marked open.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty() && text.endsWith(QLatin1Char('\n')))
        m_lines.removeLast();
    // An open last line is one the text ends without a line end.
    m_lastLineOpen = !text.isEmpty() && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r'));
}

void SchemeTextReader::noteRead()
{
    // Reading anything from the open last line sets readCutLine, which the controls block uses to
    // tell a cut record from a whole one.
    if (m_lastLineOpen && m_line == m_lines.size() - 1)
        m_readCutLine = true;
}

bool SchemeTextReader::atEnd() const
{
    qsizetype col = m_col;
    // Only characters above code 32 count as content, so trailing blanks and control characters
    // still count as the end.
    for (int line = m_line; line < m_lines.size(); ++line, col = 0)
        for (const QChar c : QStringView(m_lines[line]).mid(col))
            if (c.unicode() > 32)
                return false;
    return true;
}

// Looks ahead without moving the cursor. lineNo is counted from 1, and the text is the rest of
// that line, trimmed.
bool SchemeTextReader::nextContent(int& lineNo, QString& text) const
{
    qsizetype col = m_col;
    for (int line = m_line; line < m_lines.size(); ++line, col = 0) {
        const QString rest = m_lines[line].mid(col);
        for (const QChar c : rest)
            if (c.unicode() > 32) {
                lineNo = line + 1;
                text = rest.trimmed();
                return true;
            }
    }
    return false;
}

void SchemeTextReader::fail(const QString& what)
{
    // Only the first failure is kept. The line is the cursor's line counted from 1, capped at one
    // past the last line when the cursor has run past the end.
    if (m_error.isEmpty())
        m_error = QStringLiteral("строка %1: %2").arg(qMin(m_line + 1, int(m_lines.size()) + 1)).arg(what);
}

void SchemeTextReader::failAtEnd(const QString& what)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("строка %1: %2").arg(qMax(1, int(m_lines.size()))).arg(what);
}

qint32 SchemeTextReader::integer(const char* what)
{
    // A token longer than 32 characters fails before it is parsed.
    const QString t = token(32, what);
    // An empty token means the text ran out and pastEnd is set. It gives 0 without an error;
    // whole() in readSchemeText turns that into a cut-record error.
    if (failed() || t.isEmpty())
        return 0;
    qint64 v = 0;
    // Parsing in 64 bits and checking the range makes 2147483648 fail instead of wrapping.
    if (!kvx::TryStrToInt(t, v) || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
        fail(QStringLiteral("\"%1\" не является целым числом (%2)").arg(t, QString::fromUtf8(what)));
        return 0;
    }
    return qint32(v);
}

double SchemeTextReader::realValue(const char* what)
{
    const QString t = token(64, what);
    if (failed() || t.isEmpty())
        return 0;
    double v = 0;
    if (!kvx::TryStrToFloat(t, v)) {
        fail(QStringLiteral("\"%1\" не является числом (%2)").arg(t, QString::fromUtf8(what)));
        return 0;
    }
    return v;
}

QString SchemeTextReader::text()
{
    if (failed())
        return QString();
    if (m_line >= m_lines.size()) {
        m_pastEnd = true;
        return QString();
    }
    noteRead();
    // Returns the rest of the current line from the cursor, untrimmed. readWireRecord uses this to
    // get the TRUE/FALSE word that follows the numbers on the same line.
    const QString s = m_lines[m_line].mid(m_col);
    ++m_line;
    m_col = 0;
    return s;
}

void SchemeTextReader::endLine()
{
    // Drops the rest of the current line. At or past the end it does nothing, so it never sets
    // pastEnd itself.
    if (failed() || m_line >= m_lines.size())
        return;
    ++m_line;
    m_col = 0;
}

qint32 SchemeTextReader::count(const char* what, qint32 max)
{
    const qint32 n = integer(what);
    // A count above max fails. A negative count reads as 0 records, so "-3" gives an empty block.
    if (!failed() && n > max)
        fail(QStringLiteral("недопустимое число %1 (%2, допустимо не более %3)").arg(n).arg(QString::fromUtf8(what)).arg(max));
    endLine();
    if (failed())
        return 0;
    return qMax(n, 0);
}

void SchemeTextReader::skipBlanks()
{
    // Skips blanks and whole empty lines, so a number may stand on a later line than the writer
    // put it on.
    while (m_line < m_lines.size()) {
        const QString& l = m_lines[m_line];
        while (m_col < l.size() && l[m_col].unicode() <= 32)
            ++m_col;
        if (m_col < l.size())
            break;
        ++m_line;
        m_col = 0;
    }
}

QString SchemeTextReader::token(int maxLength, const char* what)
{
    if (failed())
        return QString();
    skipBlanks();
    if (m_line >= m_lines.size()) {
        m_pastEnd = true;
        return QString();
    }
    noteRead();
    const QString& l = m_lines[m_line];
    const qsizetype start = m_col;
    while (m_col < l.size() && l[m_col].unicode() > 32)
        ++m_col;
    // A token over maxLength fails the whole read; for example, a 40-digit integer does.
    if (m_col - start > maxLength) {
        fail(QStringLiteral("слишком длинное число (%1)").arg(QString::fromUtf8(what)));
        return QString();
    }
    return l.mid(start, m_col - start);
}

void readElementRecord(SchemeTextReader& r, ret& e)
{
    e.used = r.integer("признак элемента") != 0;
    // The used flag stands alone on its line; the rest of that line is dropped.
    r.endLine();
    e.x1 = r.integer("x1"); e.x2 = r.integer("x2"); e.y1 = r.integer("y1"); e.y2 = r.integer("y2");
    e.pin1X = r.integer("вывод 1"); e.pin3X = r.integer("вывод 3"); e.pin3Y = r.integer("вывод 3");
    e.pin1Y = r.integer("вывод 1"); e.pin2X = r.integer("вывод 2"); e.pin2Y = r.integer("вывод 2");
    e.kind = r.integer("тип элемента");
    e.nodeNo = r.integer("номер узла"); e.orientation = r.integer("ориентация"); e.lastInt = r.integer("элемент");
    e.lateReal[0] = r.realValue("параметр"); e.lateReal[1] = r.realValue("параметр");
    // The same order writeElementRecord uses for the spare reals.
    for (int k : {0, 2, 4, 1, 3, 5, 6, 7, 8})
        e.spareReal[k] = r.realValue("параметр");
    e.labelNo = r.integer("метка"); e.stateLine = r.integer("строка состояния");
    e.sourceKind = r.integer("вид источника"); e.penColour = r.integer("цвет");
    for (double& p : e.param)
        p = r.realValue("параметр");
    e.colourState = r.integer("цвет состояния"); e.spareInt1 = r.integer("элемент"); e.spareInt2 = r.integer("элемент");
    e.role = r.integer("роль"); e.windingFlag2 = r.integer("обмотка"); e.windingFlag3 = r.integer("обмотка");
    r.endLine();
    // The texts start on the line after the numbers, one line each.
    e.script = r.text();
    e.name = r.text();
    e.stateFile = r.text();
    e.source1 = r.text();
    e.source2 = r.text();
    e.source3 = r.text();
    e.state = r.integer("состояние");
    e.pictureNo = r.integer("номер рисунка");
    r.endLine();
    // Picture names are reduced to bare names, as the writer stores them.
    e.pictureOn = pictureFileName(r.text());
    e.pictureOff = pictureFileName(r.text());
}

void readWireRecord(SchemeTextReader& r, retprov& p)
{
    p.used = r.integer("признак провода") != 0;
    r.endLine();
    p.nodeNo = r.integer("номер узла");
    p.param1 = r.realValue("параметр линии");
    p.param2 = r.realValue("параметр линии");
    p.fromElement = r.integer("элемент");
    p.fromElement = r.integer("элемент");
    p.fromPin = r.integer("вывод");
    p.toElement = r.integer("элемент");
    p.toPin = r.integer("вывод");
    p.x1 = r.integer("x1"); p.y1 = r.integer("y1"); p.y3 = r.integer("y3"); p.x4 = r.integer("x4");
    p.y5 = r.integer("y5"); p.x6 = r.integer("x6"); p.y7 = r.integer("y7"); p.x2 = r.integer("x2");
    // Any other word, or an empty one, leaves isLine as it was.
    const QString word = r.text().trimmed();
    if (word.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        p.isLine = true;
    else if (word.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        p.isLine = false;
}

void readMatrix(SchemeTextReader& r, SchemeModel& m)
{
    // Stops at the first failure. Each cell is cast to quint8, so 300 is stored as 44.
    for (int e = 1; e <= m.elementCount && !r.failed(); ++e)
        for (int c = 1; c <= m.wireCount && !r.failed(); ++c)
            m.setMatrix(e, c, quint8(r.integer("матрица соединений")));
}

void readLegacyVariableRecord(SchemeTextReader& r, LegacyVariableRecord& v)
{
    v.labelLeft = r.integer("метка"); v.labelRight = r.integer("метка");
    v.labelTop = r.integer("метка"); v.labelBottom = r.integer("метка");
    v.writeKind = r.integer("переменная"); v.posNo = r.integer("переменная");
    v.rangeLow = r.integer("переменная"); v.rangeHigh = r.integer("переменная");
    // The rest of the label line is dropped; the value text follows on its own line.
    r.endLine();
    v.valueStr = r.text();
    v.visible = r.integer("видимость"); r.endLine();
    v.fontColor = r.integer("цвет шрифта"); r.endLine();
    v.fontSize = r.integer("размер шрифта"); r.endLine();
    v.fontName = r.text();
    v.appName = r.text();
    v.topicName = r.text();
    v.itemName = r.text();
    // Font style, line number and slot share one line, followed by the path and the name texts.
    v.fontStyle = r.integer("стиль шрифта"); v.lineNo = r.integer("переменная"); v.slot = r.integer("тип переменной");
    r.endLine();
    v.path = r.text();
    v.perem = r.text();
}

QString SchemeFileData::incompletenessNote() const
{
    QStringList out;
    // A single missing block is named on its own; several are joined by commas.
    if (missingBlocks.size() == 1)
        out << QStringLiteral("в файле нет блока %1").arg(missingBlocks.first());
    else if (!missingBlocks.isEmpty())
        out << QStringLiteral("в файле нет блоков: %1").arg(missingBlocks.join(QStringLiteral(", ")));
    // trailingLine is above 0 only when readSchemeText found content after the last record. The
    // quoted text is cut to 60 characters with an ellipsis.
    if (trailingLine > 0)
        out << QStringLiteral("после последней записи файла есть строки, которые программа не читает и при сохранении "
                              "не запишет (строка %1: «%2»)")
                   .arg(trailingLine)
                   .arg(trailingText.size() > 60 ? trailingText.left(60) + QStringLiteral("…") : trailingText);
    return out.join(QStringLiteral("; "));
}

QString pictureFileName(const QString& stored)
{
    // Cuts at the later of the last backslash and the last slash, and keeps the whole string when
    // there is neither. For example, "C:\pics/on.bmp" gives "on.bmp".
    const qsizetype cut = qMax(stored.lastIndexOf(QLatin1Char('\\')), stored.lastIndexOf(QLatin1Char('/')));
    QString name = stored.mid(cut + 1);
    // A name that is only "." or ".." becomes empty, so it never names a folder.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return name;
}

QByteArray writeSchemeText(const SchemeModel& m, const RecordingOptions& rec,
                           const QList<BareTrackBarRecord>& bars, const QList<PlacedControlRecord>& controls)
{
    SchemeTextWriter w;
    // Header.
    w.text(m.schemeName);
    w.line(num(m.schemeKind));
    w.line(num(m.elementCount));
    w.line(num(m.wireCount));
    // The label-variable count is written as 0, so no label-variable records are saved.
    w.line(QStringLiteral("0"));
    w.line(num(m.pictureCount));
    w.line(num(m.backgroundColour));
    w.line(num(m.refreshInterval));
    w.text(pictureFileName(m.backgroundPictureName));
    // Drawn elements, wires, matrix.
    for (int i = 1; i <= m.elementCount; ++i)
        writeElementRecord(w, m.element(i));
    for (int i = 1; i <= m.wireCount; ++i)
        writeWireRecord(w, m.wire(i));
    writeMatrix(w, m);
    // Bare track bars.
    w.line(num(bars.size()));
    // Each bar is its hint line, then its ten values on one line joined by two blanks.
    for (const BareTrackBarRecord& b : bars) {
        w.text(b.hint);
        QStringList v;
        for (qint32 x : b.values)
            v << num(x);
        w.line(v.join(QStringLiteral("  ")));
    }
    // Options.
    const QList<qint64> options = {0, m.fileLogMode, m.fileLogInterval, rec.sheetVariableCount, rec.textElementCount,
                                   0, m.sheetLogMode, m.sheetLogInterval, m.trendItemCount, 0, rec.sheetIntervalMs};
    QStringList o;
    for (qint64 x : options)
        o << num(x);
    w.line(o.join(QLatin1Char(' ')));
    w.text(rec.logFileName);
    // Legacy tail: no line groups, no legacy components, two zeros, no scripts.
    w.line(QStringLiteral("0"));
    w.line(QStringLiteral("0"));
    w.line(QStringLiteral("0"));
    // Placed controls.
    w.line(num(controls.size()));
    for (const PlacedControlRecord& c : controls) {
        w.text(c.className);
        w.text(c.componentName);
        w.text(c.componentLine);
    }
    return w.bytes();
}

bool readSchemeText(const QByteArray& bytes, SchemeFileData& out, QString* error)
{
    auto refuse = [&](const QString& e) {
        if (error)
            *error = e;
        return false;
    };
    // Every line of a scheme file is text: a zero byte is found in binary
    // files only.
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        return refuse(QStringLiteral("строка %1: двоичные данные, это не файл схемы").arg(bytes.left(zero).count('\n') + 1));

    SchemeTextReader r(kvx::fromCp1251(bytes));
    SchemeModel& m = out.model;
    // A part that must be whole: the header and every record. The file may
    // end before one (older files end between blocks), not inside one.
    auto whole = [&r](const QString& what) {
        if (!r.failed() && r.endedEarly())
            r.failAtEnd(QStringLiteral("файл обрывается внутри %1").arg(what));
        return !r.failed();
    };
    // Header.
    m.schemeName = r.text();
    m.schemeKind = r.integer("вид схемы"); r.endLine();
    // The counts are checked against their limits before any record is read, so an oversized count
    // fails at once.
    const qint32 elements = r.count("число элементов", MaxElements);
    const qint32 wires = r.count("число проводов", MaxWires);
    const qint32 legacyVars = r.count("число переменных", LegacyVariableCapacity);
    m.pictureCount = r.integer("число рисунков"); r.endLine();
    m.backgroundColour = r.integer("цвет фона"); r.endLine();
    m.refreshInterval = r.integer("интервал обновления"); r.endLine();
    m.backgroundPictureName = pictureFileName(r.text());
    whole(QStringLiteral("заголовка"));
    m.elementCount = elements;
    m.wireCount = wires;
    // Drawn elements, wires, label variables: every record the counts announce.
    for (int i = 1; i <= elements && !r.failed(); ++i) {
        // Elements and wires are indexed from 1 in the model.
        readElementRecord(r, m.element(i));
        whole(QStringLiteral("записи элемента %1").arg(i));
    }
    for (int i = 1; i <= wires && !r.failed(); ++i) {
        readWireRecord(r, m.wire(i));
        whole(QStringLiteral("записи провода %1").arg(i));
    }
    for (int i = 0; i < legacyVars && !r.failed(); ++i) {
        LegacyVariableRecord v;
        readLegacyVariableRecord(r, v);
        // A label variable is kept only when its record was whole.
        if (whole(QStringLiteral("записи переменной %1").arg(i + 1)))
            out.legacyVariables.append(v);
    }
    // The blocks from the matrix on may be missing: an older file ends
    // between two of them. Which ones the file lacks is noted (a save would
    // write them, as empty or zero).
    const char* const laterBlocks[] = {"матрицы соединений", "ползунков", "параметров записи",
                                       "объектов старого формата", "элементов управления"};
    // Missing blocks are noted once, at the first block where the text has ended without a
    // failure, and that block and every later one is listed. With 3 elements and 2 wires all five
    // are listed; with no wires the matrix is left out and four are.
    auto absent = [&](int block) {
        if (!out.missingBlocks.isEmpty() || r.failed() || !r.atEnd())
            return;
        // Rows of a matrix without wires are empty lines: nothing is lacking there.
        for (int b = block; b < int(std::size(laterBlocks)); ++b)
            if (b > 0 || (elements > 0 && wires > 0))
                out.missingBlocks << QString::fromUtf8(laterBlocks[b]);
    };
    // Matrix: a plain run of numbers, one byte per cell. A file that ends
    // before it lacks it (and every block after it); one that ends inside
    // it is damaged.
    absent(0);
    // The matrix is read only when nothing has been listed as missing yet.
    if (out.missingBlocks.isEmpty()) {
        readMatrix(r, m);
        whole(QStringLiteral("матрицы соединений"));
    }

    // Bare track bars. A failure inside this block ends it; reading goes on.
    // A file that stops inside it is damaged all the same.
    absent(1);
    if (!r.failed()) {
        QString cut;
        // The count itself is read before clearFailure, but a bad count also ends only this block.
        const qint32 bars = r.count("число ползунков", std::numeric_limits<qint32>::max());
        for (int i = 0; i < bars && !r.failed(); ++i) {
            BareTrackBarRecord b;
            b.hint = r.text();
            for (qint32& v : b.values)
                v = r.integer("ползунок");
            r.endLine();
            if (!r.failed() && r.endedEarly()) {
                cut = QStringLiteral("файл обрывается внутри записи ползунка %1").arg(i + 1);
                break;
            }
            if (!r.failed())
                out.bareTrackBars.append(b);
        }
        // clearFailure drops a failure inside this block, so a bad bar record ends the block
        // without failing the file. A record cut by the end of the text still fails, and is
        // reported at the last line.
        r.clearFailure();
        if (!cut.isEmpty())
            r.failAtEnd(cut);
    }
    // Options.
    absent(2);
    // When the text has already ended here, every integer reads as 0 without an error, so all the
    // options come out zero.
    qint32 o[11] = {};
    for (qint32& v : o)
        v = r.integer("параметры записи");
    r.endLine();
    m.fileLogItemCount = o[0];
    m.fileLogMode = o[1];
    m.fileLogInterval = o[2];
    out.recording.sheetVariableCount = o[3];
    out.recording.textElementCount = o[4];
    m.sheetLogItemCount = o[5];
    m.sheetLogMode = o[6];
    m.sheetLogInterval = o[7];
    m.trendItemCount = o[8];
    out.recording.sheetIntervalMs = o[10];
    out.recording.logFileName = r.text();
    // Legacy line groups: three lines each, skipped.
    for (qint64 i = 0; i < qint64(o[9]) && !r.failed(); ++i) {
        r.text(), r.text(), r.text();
        whole(QStringLiteral("группы линий %1").arg(i + 1));
    }
    // Legacy components. A failure inside this block ends it; reading goes on.
    absent(3);
    if (!r.failed()) {
        QString cut;
        const qint32 legacy = r.count("число объектов", std::numeric_limits<qint32>::max());
        for (int i = 0; i < legacy && !r.failed(); ++i) {
            LegacyComponentRecord c;
            c.className = r.text();
            c.componentName = r.text();
            // Only running out of text counts as a cut here; the record keeps its names even when
            // they are empty lines.
            if (r.endedEarly()) {
                cut = QStringLiteral("файл обрывается внутри записи объекта %1").arg(i + 1);
                break;
            }
            out.legacyComponents.append(c);
        }
        r.clearFailure();
        if (!cut.isEmpty())
            r.failAtEnd(cut);
    }
    // Two ending numbers, each on its own line; their values are not kept.
    r.integer("окончание"); r.endLine();
    r.integer("окончание"); r.endLine();
    // The label variables' scripts come here, one line each, in variable order.
    for (int i = 0; i < out.legacyVariables.size() && !r.failed(); ++i)
        out.legacyVariables[i].script = r.text();
    // Placed controls.
    absent(4);
    // This count is not covered by clearFailure, so a bad count here fails the file.
    const qint32 controls = r.count("число элементов управления", std::numeric_limits<qint32>::max());
    for (int i = 0; i < controls && !r.failed(); ++i) {
        PlacedControlRecord c;
        c.className = r.text();
        c.componentName = r.text();
        c.componentLine = r.text();
        // A text of a control ends with its "end": one that stops before it
        // on a last line without its line end was cut there.
        if (!r.failed() && !r.endedEarly() && r.readCutLine()) {
            // For example, a cut line ending in "Caption,Btn" has last item "Btn", not "end", and
            // fails; one ending in ",end" passes.
            const QStringList items = splitCommaText(c.componentLine);
            if (items.isEmpty() || items.last().trimmed() != QLatin1String("end"))
                r.failAtEnd(QStringLiteral("файл обрывается внутри записи элемента управления %1").arg(i + 1));
        }
        if (whole(QStringLiteral("записи элемента управления %1").arg(i + 1)))
            out.controls.append(c);
    }
    // What follows the last record is read by no block.
    if (!r.failed())
        r.nextContent(out.trailingLine, out.trailingText);
    if (r.failed())
        return refuse(r.error());
    // The flag is derived from the name, so an empty stored name means no background picture.
    m.hasBackgroundPicture = !m.backgroundPictureName.isEmpty();
    return true;
}

bool copyFileIfAbsent(const QString& source, const QString& destination, QString* error, QStringList* made)
{
    // Nothing is copied when either path is empty or the destination already exists, so a picture
    // already beside the file is never overwritten.
    if (source.isEmpty() || destination.isEmpty() || QFileInfo::exists(destination))
        return true;
    // A missing or unreadable picture (a pipe in its place too, which is
    // never waited on) is not copied and not reported.
    QByteArray bytes;
    if (!kvx::readFileBytes(source, bytes, -1))
        return true;
    // The path a write would create is taken before the write and added to made only after the
    // write succeeded.
    const QString making = kvx::fileAWriteWouldMake(destination);
    if (!kvx::writeFileAtomically(destination, bytes, error))
        return false;
    if (made && !making.isEmpty())
        made->append(making);
    return true;
}

namespace {
// Where the picture of a stored name is found: the path kept from the load
// or the editor, else the name under the scheme's folder, else the name as it stands.
QString pictureSource(const QString& kept, const QString& schemeFolder)
{
    // A kept path that names an existing file wins; otherwise the bare name is looked up under the
    // scheme folder, and as a last resort kept is returned unchanged.
    if (!kept.isEmpty() && QFileInfo(kept).isFile())
        return kept;
    const QString bare = pictureFileName(kept);
    if (!schemeFolder.isEmpty() && !bare.isEmpty()) {
        const QString p = kvx::resolveStoredPath(bare, schemeFolder);
        if (QFileInfo(p).isFile())
            return p;
    }
    return kept;
}
} // namespace

bool copyPicturesInto(const SchemeModel& m, const QString& folder, QString* error, QStringList* made)
{
    QString err;
    auto copyBeside = [&](const QString& kept) {
        const QString name = pictureFileName(kept);
        // A picture without a name is skipped and counts as copied.
        if (name.isEmpty())
            return true;
        return copyFileIfAbsent(pictureSource(kept, m.schemeFolder), QDir(folder).filePath(name), &err, made);
    };
    bool ok = true;
    if (m.hasBackgroundPicture)
        ok = copyBeside(m.backgroundPicturePath.isEmpty() ? m.backgroundPictureName : m.backgroundPicturePath);
    // Stops at the first failed copy, and error receives that copy's text.
    for (int i = 1; ok && i <= m.elementCount; ++i) {
        const ret& e = m.element(i);
        if (e.kind == Kind::Picture)
            ok = copyBeside(e.pictureOn) && copyBeside(e.pictureOff);
    }
    if (!ok && error)
        *error = err;
    return ok;
}

bool saveSchemeFile(SchemeModel& m, const QString& extension, const RecordingOptions& recording,
                    IPlacedControls* controls, QString* error, QStringList* made)
{
    if (m.fileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("не задано имя файла");
        return false;
    }
    // The extension is compared case-sensitively, so "a.SCH" saved with ".sch" becomes
    // "a.SCH.sch".
    if (!m.fileName.endsWith(extension, Qt::CaseSensitive))
        m.fileName += extension;
    const QString folder = QFileInfo(m.fileName).absolutePath();
    // savedFolder is set before any write, even when the save then fails.
    m.savedFolder = folder;

    QString err;
    // Pictures are copied first, then the control records are collected, then the scheme file is
    // written. A failure skips the later steps, but files already made stay and remain listed in
    // made.
    bool ok = copyPicturesInto(m, folder, &err, made);
    QList<BareTrackBarRecord> bars;
    QList<PlacedControlRecord> records;
    if (ok && controls)
        ok = controls->collectForSave(folder, bars, records, &err, made);
    if (ok) {
        const QString making = kvx::fileAWriteWouldMake(m.fileName);
        ok = kvx::writeFileAtomically(m.fileName, writeSchemeText(m, recording, bars, records), &err);
        if (ok && made && !making.isEmpty())
            made->append(making);
    }
    if (!ok) {
        if (error)
            *error = err;
        return false;
    }
    // modified is cleared only after the file has been written.
    m.modified = false;
    return true;
}

bool loadSchemeFile(const QString& path, SchemeFileData& out, QString* error)
{
    QByteArray bytes;
    QString why;
    if (!kvx::readFileBytes(path, bytes, MaxSchemeFileBytes, &why)) {
        if (error)
            *error = QStringLiteral("не удалось прочитать файл %1: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    if (!readSchemeText(bytes, out, &why)) {
        if (error)
            *error = QStringLiteral("файл %1 повреждён: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    SchemeModel& m = out.model;
    m.loadPath = path;
    // schemeFolder ends in a slash and is the folder resolveStoredPath searches for picture names.
    m.schemeFolder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    auto inFolder = [&](const QString& name) {
        // Names are plain file names by now; a missing file is matched without regard to case.
        return kvx::resolveStoredPath(name, m.schemeFolder);
    };
    if (m.hasBackgroundPicture)
        m.backgroundPicturePath = inFolder(m.backgroundPictureName);
    for (int i = 1; i <= m.elementCount; ++i) {
        ret& e = m.element(i);
        // Both names are resolved only when both are set; otherwise they stay bare names.
        if (e.kind == Kind::Picture && !e.pictureOn.isEmpty() && !e.pictureOff.isEmpty()) {
            e.pictureOn = inFolder(e.pictureOn);
            e.pictureOff = inFolder(e.pictureOff);
        }
    }
    return true;
}

} // namespace scheme
