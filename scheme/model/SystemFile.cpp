/*
 * Writes and reads the whole-system text, in which every scheme window is stored one after
 * another. writeSystemText emits each window's header lines, then its elements, wires, the shared
 * variable table and the element-wire matrix, all through SchemeTextWriter. readSystemText walks
 * the same order through SchemeTextReader. It stops at the first failure and reports it with the
 * window's number and name. The variable table is re-read for every window, and only a window that
 * parses completely replaces `out.variables`.
 */
#include "SystemFile.h"

#include <Cp1251.h>

#include <limits>

namespace scheme {

namespace {
constexpr int VariableCapacity = 12600;
}

QByteArray writeSystemText(const QList<const SchemeModel*>& windows, const QList<LegacyVariableRecord>& variables)
{
    SchemeTextWriter w;
    // The window count comes first so the reader knows how many window blocks follow.
    w.line(QString::number(windows.size()));
    for (const SchemeModel* m : windows) {
        w.line(QString::number(m->schemeKind));
        w.text(m->schemeName);
        w.line(QString::number(m->elementCount));
        w.line(QString::number(m->wireCount));
        // Each window records the size of the shared table, so the same number repeats in every
        // window block.
        w.line(QString::number(variables.size()));
        w.line(QString::number(m->pictureCount));
        w.line(QString::number(m->backgroundColour));
        w.line(QString::number(m->refreshInterval));
        w.line(QString::number(m->isController));
        w.text(m->hasBackgroundPicture ? pictureFileName(m->backgroundPictureName) : QString());
        // Elements and wires are numbered from 1, so the loops run 1..count inclusive.
        for (int i = 1; i <= m->elementCount; ++i)
            writeElementRecord(w, m->element(i));
        for (int i = 1; i <= m->wireCount; ++i)
            writeWireRecord(w, m->wire(i));
        for (const LegacyVariableRecord& v : variables) {
            writeLegacyVariableRecord(w, v);
            // An empty line follows each variable record.
            w.line(QString());
        }
        writeMatrix(w, *m);
    }
    return w.bytes();
}

bool readSystemText(const QByteArray& bytes, SystemFileData& out, QString* error)
{
    SchemeTextReader r(kvx::fromCp1251(bytes));
    auto refuse = [&](const QString& where) {
        // A window-level failure reads as "<where>, <reader message>", for example "окно 2
        // «Подстанция», …".
        if (error)
            *error = where.isEmpty() ? r.error() : where + QStringLiteral(", ") + r.error();
        return false;
    };
    // The window count has no capacity of its own, so it is limited only by the qint32 range.
    const qint32 count = r.count("число окон", std::numeric_limits<qint32>::max());
    if (r.failed())
        return refuse(QString());
    out.windows.clear();
    for (int k = 1; k <= count; ++k) {
        if (r.atEnd()) {
            // For example, a file that declares 3 windows but ends after 2 reports "окон в нём 2
            // из 3".
            r.fail(QStringLiteral("файл кончился, окон в нём %1 из %2").arg(k - 1).arg(count));
            return refuse(QString());
        }
        SchemeModel& m = out.windows.emplace_back();
        m.schemeKind = r.integer("вид схемы"); r.endLine();
        m.schemeName = r.text();
        const QString where = QStringLiteral("окно %1 «%2»").arg(k).arg(m.schemeName);
        // Each count is read with its window or table capacity as the upper limit.
        m.elementCount = r.count("число элементов", MaxElements);
        m.wireCount = r.count("число проводов", MaxWires);
        const qint32 vars = r.count("число переменных", VariableCapacity);
        m.pictureCount = r.integer("число рисунков"); r.endLine();
        m.backgroundColour = r.integer("цвет фона"); r.endLine();
        m.refreshInterval = r.integer("интервал обновления"); r.endLine();
        m.isController = r.integer("контроллер"); r.endLine();
        m.backgroundPictureName = pictureFileName(r.text());
        m.hasBackgroundPicture = !m.backgroundPictureName.isEmpty();
        // Each loop stops at the first failure, so nothing is parsed after a bad value.
        for (int i = 1; i <= m.elementCount && !r.failed(); ++i)
            readElementRecord(r, m.element(i));
        for (int i = 1; i <= m.wireCount && !r.failed(); ++i)
            readWireRecord(r, m.wire(i));
        QList<LegacyVariableRecord> table;
        table.reserve(vars);
        for (int i = 0; i < vars && !r.failed(); ++i) {
            LegacyVariableRecord& v = table.emplace_back();
            readLegacyVariableRecord(r, v);
        }
        readMatrix(r, m);
        // Unlike a scheme file, this one is never shorter than what it says:
        // a window cut short is damaged.
        if (!r.failed() && r.readPastEnd())
            r.fail(QStringLiteral("файл кончился внутри окна"));
        if (r.failed())
            return refuse(where);
        // The table is moved out only after its window parsed without error, so each good window
        // replaces the previous window's table and the last one wins.
        out.variables = std::move(table);
    }
    return true;
}

} // namespace scheme
