/*
 * Holds an INI-style file as its list of text lines, read whole through readTextLines and written
 * back through writeTextLines, so comments, blank lines and order survive edits. Every lookup goes
 * through findSection and then findKey, both case-insensitive, with the first match winning. The
 * readers return the caller's default when a section or key is absent. The writers change m_lines
 * only, so edits reach the disk only through save or saveAs.
 */
#include "IniFile.h"

#include "TextFile.h"

#include <QFileInfo>

namespace kvx {

IniFile::IniFile(const QString& path)
{
    load(path);
}

bool IniFile::load(const QString& path, QString* error)
{
    // The path is kept even when loading fails, so save on a missing file creates it with whatever
    // was written since.
    m_path = path;
    m_lines.clear();
    if (!QFileInfo::exists(path))
        return false;
    QStringList lines;
    if (!readTextLines(path, lines, error))
        return false;
    m_lines = lines;
    return true;
}

bool IniFile::save(QString* error) const
{
    return saveAs(m_path, error);
}

bool IniFile::saveAs(const QString& path, QString* error) const
{
    return writeTextLines(path, m_lines, error);
}

static bool isSectionLine(const QString& line, QString* name = nullptr)
{
    QString t = line.trimmed();
    // "[" followed by "]" on the trimmed line is a section; the name runs to the first "]" and is
    // trimmed, so "[ Main ] x" names "Main" and "[]" names an empty section.
    if (t.size() < 2 || t[0] != QLatin1Char('['))
        return false;
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    if (name)
        *name = t.mid(1, close - 1).trimmed();
    return true;
}

int IniFile::findSection(const QString& section) const
{
    QString name;
    for (int i = 0; i < m_lines.size(); ++i)
        if (isSectionLine(m_lines[i], &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int IniFile::findKey(int sectionLine, const QString& key) const
{
    for (int i = sectionLine + 1; i < m_lines.size(); ++i) {
        const QString& l = m_lines[i];
        // A key is searched only up to the next section header.
        if (isSectionLine(l))
            break;
        QString t = l.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
            continue;
        qsizetype eq = t.indexOf(QLatin1Char('='));
        // Lines with no "=" or starting with "=" carry no key and are skipped.
        if (eq <= 0)
            continue;
        if (t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool IniFile::contains(const QString& section, const QString& key) const
{
    int s = findSection(section);
    return s >= 0 && findKey(s, key) >= 0;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    int s = findSection(section);
    if (s < 0)
        return def;
    int k = findKey(s, key);
    if (k < 0)
        return def;
    const QString& l = m_lines[k];
    // The value starts after the first "=", so "a=b=c" reads as "b=c".
    QString v = l.mid(l.indexOf(QLatin1Char('=')) + 1).trimmed();
    // The profile functions drop one pair of enclosing quotes.
    if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                          || (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
        v = v.mid(1, v.size() - 2);
    return v;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    QString v = readString(section, key, QString());
    if (v.isEmpty())
        return def;
    bool ok = false;
    int r = v.toInt(&ok, 10);
    // Decimal is tried first, then a "0x" prefix as hex: "0x1F" gives 31, while "12abc" gives the
    // default.
    if (!ok && (v.startsWith(QLatin1String("0x")) || v.startsWith(QLatin1String("0X"))))
        r = v.mid(2).toInt(&ok, 16);
    return ok ? r : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    QString v = readString(section, key, QString());
    if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Any other text goes through readInteger, so "1" or "0x2" is true and a missing key gives
    // def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

QStringList IniFile::sectionKeys(const QString& section) const
{
    QStringList keys;
    int s = findSection(section);
    if (s < 0)
        return keys;
    for (int i = s + 1; i < m_lines.size(); ++i) {
        if (isSectionLine(m_lines[i]))
            break;
        QString t = m_lines[i].trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
            continue;
        qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq > 0)
            keys << t.left(eq).trimmed();
    }
    return keys;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString line = key + QLatin1Char('=') + value;
    int s = findSection(section);
    if (s < 0) {
        // A new section goes at the end of the file, separated by one blank line unless the file
        // is empty or already ends blank.
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines << QString();
        m_lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
        return;
    }
    int k = findKey(s, key);
    if (k >= 0) {
        // Keep the key's spelling as it stands in the file.
        const QString& old = m_lines[k];
        m_lines[k] = old.left(old.indexOf(QLatin1Char('='))).trimmed() + QLatin1Char('=') + value;
        return;
    }
    // Append after the last non-empty line of the section.
    int insertAt = s + 1;
    for (int i = s + 1; i < m_lines.size() && !isSectionLine(m_lines[i]); ++i)
        if (!m_lines[i].trimmed().isEmpty())
            insertAt = i + 1;
    m_lines.insert(insertAt, line);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    // Written as "1"/"0", which readBool reads back through the integer path.
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace kvx
