/*
 * Writes the variable table to the semicolon exchange file and reads such a file back into the
 * table. Export builds one line per variable from eleven fields and writes them with
 * kvx::writeTextLines. It then warns about variables whose fields hold ";" or a line break, since
 * splitting on import would cut them apart. Import reads all lines, passes over the header, and
 * splits each line with SplitSemicolonFields. Each line either fills a new entry or overwrites the
 * entry found for its name, and the added, replaced, skipped and left lines go into a closing
 * message.
 */
#include "VariableExchange.h"

#include "Dialogs.h"
#include "FailureWords.h"
#include "Formats.h"
#include "TextFile.h"
#include "VariableTable.h"

#include <QDir>
#include <QHash>

namespace {

// True for a field that would break its line on reimport: a ";" adds a field, and a line break
// adds a line.
bool unsafeField(const QString& f)
{
    return f.contains(QLatin1Char(';')) || f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r'));
}

// A line the import passes over without counting it: empty, or beginning
// with ";" or a blank.
bool passedOver(const QString& line)
{
    return line.isEmpty() || line.at(0) == QLatin1Char(';') || line.at(0) == QLatin1Char(' ');
}

} // namespace

// Splits at every ";"; the text after the last ";" becomes a field only when it is not empty.
// Example: "a;;b;" gives "a", "", "b", and an empty line gives no fields.
QStringList SplitSemicolonFields(const QString& line)
{
    QStringList fields;
    qsizetype start = 0;
    for (;;) {
        const qsizetype semi = line.indexOf(QLatin1Char(';'), start);
        if (semi < 0) {
            if (start < line.size())
                fields << line.mid(start);
            return fields;
        }
        fields << line.mid(start, semi - start);
        start = semi + 1;
    }
}

QStringList ExportLines(const VariableTable& vars)
{
    QStringList lines{ExchangeHeader};
    lines.reserve(vars.count() + 1);
    const QChar semi = QLatin1Char(';');
    // Table indices are 1-based, so the loop runs from 1 to count().
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        QString line;
        // Every field, the last included, is followed by ";", matching the header's trailing ";";
        // slot is written as its decimal number.
        for (const QString& f : {v.Perem, v.AppName, v.TopicName, v.ItemName, QString::number(v.slot), v.Path,
                                 v.Script, v.Rus_name, v.Obj_Rus_Name, v.Obj_Eng_Name, v.Reg_Name})
            line += f + semi;
        lines << line;
    }
    return lines;
}

bool ExportVariables(const VariableTable& vars, QString* writtenPath)
{
    const QString path = QDir::current().absoluteFilePath(QLatin1String(ExchangeFileName));
    if (writtenPath)
        *writtenPath = path;
    QString error;
    if (!kvx::writeTextLines(path, ExportLines(vars), &error)) {
        kvx::dialogs().messageBox(QStringLiteral("Переменные не сохранены в ") + path + QStringLiteral(": ") + kvx::afterColon(error),
                                  QString(), kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    // The check runs only after a successful write, so the file is kept and merely warned about;
    // slot is left out because its number text holds no ";".
    QStringList unsafe;
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        for (const QString* f : {&v.Perem, &v.AppName, &v.TopicName, &v.ItemName, &v.Path, &v.Script, &v.Rus_name,
                                 &v.Obj_Rus_Name, &v.Obj_Eng_Name, &v.Reg_Name})
            if (unsafeField(*f)) {
                // A variable without a name (a label) is listed by its index, as "№i".
                unsafe << (v.Perem.isEmpty() ? QStringLiteral("№%1").arg(i) : v.Perem);
                break;
            }
    }
    if (!unsafe.isEmpty()) {
        // At most 20 names are listed and the rest are counted: 25 unsafe variables show 20 names
        // and " и ещё 5".
        const int shown = 20;
        QString names = unsafe.mid(0, shown).join(QStringLiteral(", "));
        if (unsafe.size() > shown)
            names += QStringLiteral(" и ещё %1").arg(unsafe.size() - shown);
        kvx::dialogs().messageBox(QStringLiteral("Поля этих переменных содержат \";\" или перевод строки и при "
                                                 "импорте из ")
                                      + path + QStringLiteral(" будут прочитаны неверно: ") + names,
                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
    }
    return true;
}

bool ImportVariables(VariableTable& vars, const QString& fileName, int mode, ImportCounts* counts)
{
    QStringList lines;
    QString error;
    if (!kvx::readTextLines(fileName, lines, &error)) {
        kvx::dialogs().messageBox(QStringLiteral("Переменные не импортированы: ") + error, QString(),
                                  kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    // The last variable of each name, as the import looks names up.
    QHash<QString, int> last;
    // Inserting in ascending order leaves each name at its highest index; unnamed entries never go
    // into the hash.
    for (int i = 1; i <= vars.count(); ++i)
        if (!vars.at(i).Perem.isEmpty())
            last.insert(vars.at(i).Perem, i);

    ImportCounts c;
    // Starts at 1 so the first line, the header, is never read as a variable, whatever it holds.
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        if (passedOver(line))
            continue;
        const QStringList f = SplitSemicolonFields(line);
        // A label's variable has no name: exported, never imported.
        if (!f.isEmpty() && f.at(0).isEmpty())
            continue;
        // A line with fewer than five fields has no type code and counts as skipped.
        if (f.size() < 5) {
            ++c.skipped;
            continue;
        }
        qint64 code = 0;
        // A type field that is no integer falls back to 1, while an integer outside 0..255 skips
        // the line: "abc" gives 1, and "300" is skipped.
        const qint64 type = kvx::TryStrToInt(f.at(4), code) ? code : 1;
        if (type < 0 || type > 255) {
            ++c.skipped;
            continue;
        }
        int i = last.value(f.at(0));
        // Mode 0 leaves existing names alone: such a line is neither applied nor counted; any
        // other mode replaces the fields.
        if (i && mode == 0)
            continue;
        if (i) {
            ++c.replaced;
        } else {
            Tx2 fresh;
            fresh.Perem = f.at(0);
            i = vars.add(fresh, &error);
            if (!i) {
                // Once the table is full no later line can be added. Every remaining line not
                // passed over, this one included, counts as left, even lines naming existing
                // variables, and the loop ends.
                if (vars.isFull()) {
                    for (qsizetype m = n; m < lines.size(); ++m)
                        if (!passedOver(lines.at(m)))
                            ++c.left;
                    break;
                }
                ++c.skipped;  // a name the table refuses
                continue;
            }
            // Recording the new index makes a later line of the same name replace this entry
            // instead of adding another.
            last.insert(f.at(0), i);
            ++c.added;
        }
        Tx2& v = vars.at(i);
        v.AppName = f.at(1);
        v.TopicName = f.at(2);
        v.ItemName = f.at(3);
        // The range check above keeps this cast from wrapping.
        v.slot = static_cast<quint8>(type);
        QString* optional[] = {&v.Path, &v.Script, &v.Rus_name, &v.Obj_Rus_Name, &v.Obj_Eng_Name, &v.Reg_Name};
        // Optional fields are copied only as far as the line has them; missing trailing fields
        // keep the entry's current values, or the defaults of a fresh Tx2.
        for (int k = 0; k < 6 && 5 + k < f.size(); ++k)
            *optional[k] = f.at(5 + k);
    }
    if (counts)
        *counts = c;
    // An import with nothing skipped or left shows no message; left lines make it a warning,
    // otherwise it is information.
    if (c.skipped || c.left) {
        QString text = QStringLiteral("Импорт переменных из %1: добавлено %2, заменено %3, пропущено строк %4")
                           .arg(fileName)
                           .arg(c.added)
                           .arg(c.replaced)
                           .arg(c.skipped);
        if (c.left)
            text += QStringLiteral(", не загружено строк %1: таблица переменных заполнена (%2 переменных)")
                        .arg(c.left)
                        .arg(VariableTable::Capacity);
        kvx::dialogs().messageBox(text, QString(), c.left ? kvx::MsgIcon::Warning : kvx::MsgIcon::Information,
                                  kvx::MbOk);
    }
    // True even when lines were skipped or left; only a file that cannot be read returns false.
    return true;
}
