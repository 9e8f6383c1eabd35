#include "PlacedControls.h"

#include <Paths.h>
#include <TextFile.h>

#include <QDir>
#include <QFileInfo>

namespace scheme {

bool VerbatimPlacedControls::collectForSave(const QString&, QList<BareTrackBarRecord>& outBars,
                                            QList<PlacedControlRecord>& outControls, QString*)
{
    outBars = bars;
    outControls = controls;
    return true;
}

void VerbatimPlacedControls::restoreFromLoad(const QString& schemeFolder, const QList<BareTrackBarRecord>& loadedBars,
                                             const QList<LegacyComponentRecord>& legacy,
                                             const QList<PlacedControlRecord>& loadedControls)
{
    bars += loadedBars;
    controls += loadedControls;
    for (const LegacyComponentRecord& r : legacy) {
        QStringList lines;
        const QString path = legacyComponentFile(schemeFolder, r.componentName);
        if (path.isEmpty() || !QFileInfo::exists(path) || !kvx::readTextLines(path, lines)) {
            lines.clear();
            lines << (r.componentName.isEmpty() ? QStringLiteral("object ") + r.className
                                                : QStringLiteral("object ") + r.componentName + QStringLiteral(": ") + r.className)
                  << QStringLiteral("end");
        }
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        controls.append({r.className, r.componentName, joinCommaText(lines)});
    }
}

QString joinCommaText(const QStringList& lines)
{
    if (lines.size() == 1 && lines.first().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& s = lines[i];
        bool quote = false;
        for (QChar c : s) {
            if (c.unicode() <= 32 || c == QLatin1Char('"') || c == QLatin1Char(',')) {
                quote = true;
                break;
            }
        }
        if (i > 0)
            out += QLatin1Char(',');
        if (quote) {
            out += QLatin1Char('"');
            out += QString(s).replace(QLatin1String("\""), QLatin1String("\"\""));
            out += QLatin1Char('"');
        } else {
            out += s;
        }
    }
    return out;
}

QStringList splitCommaText(const QString& line)
{
    QStringList out;
    const qsizetype n = line.size();
    qsizetype p = 0;
    auto isBlank = [&](qsizetype i) { return i < n && line[i].unicode() >= 1 && line[i].unicode() <= 32; };
    while (isBlank(p))
        ++p;
    while (p < n) {
        QString item;
        if (line[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (line[p] == QLatin1Char('"')) {
                    if (p + 1 < n && line[p + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += line[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && line[p].unicode() > 32 && line[p] != QLatin1Char(','))
                ++p;
            item = line.mid(start, p - start);
        }
        out.append(item);
        while (isBlank(p))
            ++p;
        if (p < n && line[p] == QLatin1Char(',')) {
            if (p + 1 == n)
                out.append(QString());
            do {
                ++p;
            } while (isBlank(p));
        }
    }
    return out;
}

QString legacyComponentFile(const QString& schemeFolder, const QString& componentName)
{
    if (!kvx::isPlainFileName(componentName))
        return QString();
    return kvx::safeJoin(QDir(schemeFolder).filePath(QStringLiteral("objects")), componentName + QStringLiteral(".obj"));
}

QString controlPictureFile(const QString& schemeFolder, const QString& subFolder, const QString& fileName)
{
    if (!kvx::isPlainFileName(subFolder))
        return QString();
    return kvx::safeJoin(QDir(schemeFolder).filePath(subFolder), fileName);
}

} // namespace scheme
