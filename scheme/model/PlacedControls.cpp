/*
 * Holds the store that passes controls through unchanged, the helpers for the one-line component
 * text, and the path helpers for files a scheme names. On save, VerbatimPlacedControls hands back
 * what loads gave it. On load, it turns each legacy record into an ordinary control record by
 * reading that record's .obj file, or by building a two-line stub when the file cannot be read.
 */
#include "PlacedControls.h"

#include "CommaText.h"

#include <Paths.h>
#include <TextFile.h>

#include <QDir>
#include <QFileInfo>

namespace scheme {

bool VerbatimPlacedControls::collectForSave(const QString&, QList<BareTrackBarRecord>& outBars,
                                            QList<PlacedControlRecord>& outControls, QString*, QStringList*)
{
    outBars = bars;
    outControls = controls;
    return true;
}

void VerbatimPlacedControls::restoreFromLoad(const QString& schemeFolder, const QList<BareTrackBarRecord>& loadedBars,
                                             const QList<LegacyComponentRecord>& legacy,
                                             const QList<PlacedControlRecord>& loadedControls)
{
    // Loads append rather than replace, so a second restoreFromLoad adds its records after the
    // first one's.
    bars += loadedBars;
    controls += loadedControls;
    for (const LegacyComponentRecord& r : legacy) {
        QStringList lines;
        const QString path = legacyComponentFile(schemeFolder, r.componentName);
        // An empty path, from a name that is not a plain file name, or a missing or unreadable
        // file falls back to a stub. For example, class TButton with name Btn gives "object Btn:
        // TButton" and "end".
        if (path.isEmpty() || !QFileInfo::exists(path) || !kvx::readTextLines(path, lines)) {
            lines.clear();
            lines << (r.componentName.isEmpty() ? QStringLiteral("object ") + r.className
                                                : QStringLiteral("object ") + r.componentName + QStringLiteral(": ") + r.className)
                  << QStringLiteral("end");
        }
        // Trailing blank lines are dropped, so the joined line carries no empty items at its end.
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        controls.append({r.className, r.componentName, joinCommaText(lines)});
    }
}

QString joinCommaText(const QStringList& lines)
{
    return kvx::WriteCommaText(lines);
}

QStringList splitCommaText(const QString& line)
{
    return kvx::ReadCommaText(line);
}

QString legacyComponentFile(const QString& schemeFolder, const QString& componentName)
{
    if (!kvx::isPlainFileName(componentName))
        return QString();
    // Only a plain component name is used: it goes under the objects subfolder with ".obj"
    // appended.
    return kvx::safeJoin(QDir(schemeFolder).filePath(QStringLiteral("objects")), componentName + QStringLiteral(".obj"));
}

QString controlPictureFile(const QString& schemeFolder, const QString& subFolder, const QString& fileName)
{
    // Only the subfolder is checked here; the file name is passed on to safeJoin as it stands.
    if (!kvx::isPlainFileName(subFolder))
        return QString();
    return kvx::safeJoin(QDir(schemeFolder).filePath(subFolder), fileName);
}

} // namespace scheme
