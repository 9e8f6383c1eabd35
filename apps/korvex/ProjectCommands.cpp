#include "ProjectCommands.h"

#include "ProjectDevices.h"
#include "TForm1.h"
#include "TMain.h"

#include <Cp1251.h>
#include <Dialogs.h>
#include <FailureWords.h>
#include <Paths.h>
#include <ProjectFile.h>
#include <TextFile.h>

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QStatusBar>
#include <QLoggingCategory>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSet>
#include <algorithm>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcProject, "korvex.project")

namespace korvex {
namespace {

// A window whose scheme file could not be read when its project was opened
// keeps the file's name here: the project names it again on save, and the
// empty window is never written over the file.
const char* const UnreadSchemeProperty = "korvexUnreadSchemeFile";

struct StagedScheme {
    QString name;   // as block 2 names it
    QString path;
    std::unique_ptr<scheme::SchemeFileData> data; // null when it could not be read
};

// Sends the plain pictures, then the shapes, then the drawing surface to the back.
void layerControls(TForm1* w)
{
    const QObjectList children = w->children();
    for (const char* cls : {"TImagePic", "TShape"})
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            if ((*it)->inherits(cls))
                if (auto* widget = qobject_cast<QWidget*>(*it))
                    widget->lower();
    if (w->Image1)
        w->Image1->lower();
}

} // namespace

QString schemeFileNameOf(const QString& caption)
{
    QString name = caption;
    // A character that Windows-1251 cannot spell would name the file on disk
    // in one way and in the project file in another: it becomes "_" in both.
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32
            || !kvx::isCp1251Char(c))
            c = QLatin1Char('_');
    return name;
}

bool loadProject(TMain* main, const QString& path, QString* message, const std::function<TForm1*()>& createWindow)
{
    Runtime& rt = main->runtime();
    // A project opened into a program with unsaved changes keeps them counted.
    const bool changedBefore = projectChanged(main);
    auto say = [&](const QString& m) {
        if (message)
            *message = m;
    };

    // Everything is read first; nothing open is touched until all of it is good.
    // A project of a full variable table is a few megabytes; a larger file is not one.
    constexpr qint64 MaxProjectFileBytes = 256LL * 1024 * 1024;
    QByteArray bytes;
    QString why;
    if (!kvx::readFileBytes(path, bytes, MaxProjectFileBytes, &why)) {
        say(QStringLiteral("Проект %1 не открыт: %2").arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    auto data = std::make_unique<project::ProjectData>();
    ProjectDevicesSection devices;
    try {
        project::readProject(bytes, *data, &devices);
    } catch (const project::ProjectFileError& e) {
        say(QStringLiteral("Проект %1 не открыт, файл повреждён: %2").arg(QDir::toNativeSeparators(path), e.message()));
        qCWarning(lcProject, "%s refused: %s", qUtf8Printable(path), qUtf8Printable(e.message()));
        return false;
    }

    const QString folder = QFileInfo(path).absolutePath();
    std::vector<StagedScheme> schemes;
    QStringList warnings;
    qint64 labelVariables = 0;
    for (const QString& name : data->schemeFiles) {
        StagedScheme s;
        s.name = name;
        s.path = kvx::resolveStoredPath(name, folder);
        auto d = std::make_unique<scheme::SchemeFileData>();
        QString err;
        if (scheme::loadSchemeFile(s.path, *d, &err)) {
            labelVariables += d->legacyVariables.size();
            s.data = std::move(d);
        } else {
            warnings << QStringLiteral("Схема %1 не открыта: %2").arg(name, err);
        }
        schemes.push_back(std::move(s));
    }
    const qint64 free = VariableTable::Capacity - rt.vars().count();
    if (qint64(data->variables.size()) + labelVariables > free) {
        say(QStringLiteral("Проект %1 не открыт: в нём %2 переменных (и %3 в его схемах), а в таблице переменных "
                           "свободно %4 мест из %5")
                .arg(QDir::toNativeSeparators(path))
                .arg(data->variables.size())
                .arg(labelVariables)
                .arg(free)
                .arg(VariableTable::Capacity));
        return false;
    }

    // Taken over. Temporary files of saves that were cut short go: in the
    // project's folder, and beside the files its links point to.
    kvx::removeLeftTemporaryFiles(folder);
    kvx::removeLeftTemporaryFilesOfLinkTarget(path);
    for (const StagedScheme& s : schemes)
        kvx::removeLeftTemporaryFilesOfLinkTarget(s.path);
    rt.ProjectPath = path;
    // The failures reported of the project before are not this one's.
    rt.EndWriteFailureEpisodes();
    rt.ProjectFileName = path;
    const QString startupScript = data->startupScript;
    QMdiArea* area = main->mdiArea();
    for (StagedScheme& s : schemes) {
        if (!rt.FirstWindowUsed) {
            if (QWidget* first = main->firstSchemeWindow()) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(first->parentWidget()))
                    delete sub;
                else
                    delete first;
            }
            rt.FirstWindowUsed = true;
        }
        TForm1* w = createWindow();
        QMdiSubWindow* sub = main->addSchemeWindow(w);
        sub->show();
        area->setActiveSubWindow(sub);
        w->setWindowTitle(QFileInfo(s.name).fileName());
        rt.FirstWindowUsed = true;
        w->model().loadPath = s.path;
        if (s.data) {
            QString warning;
            if (w->applyLoadedScheme(*s.data, &warning)) {
                if (!warning.isEmpty())
                    warnings << QStringLiteral("Схема %1: %2").arg(s.name, kvx::afterColon(warning));
                scheme::SchemeModel& m = w->model();
                // The window is saved back to its own file, and a scheme
                // without a name keeps the one its file gives it, so that
                // neither moves at the next save.
                m.fileName = s.path;
                if (m.schemeName.isEmpty())
                    m.schemeName = QFileInfo(s.name).completeBaseName();
                w->setWindowTitle(m.schemeName);
            } else {
                warnings << QStringLiteral("Схема %1 не открыта: %2").arg(s.name, warning);
                w->setProperty(UnreadSchemeProperty, s.name);
            }
        } else {
            w->setProperty(UnreadSchemeProperty, s.name);
        }
        layerControls(w);
        w->DrawScheme();
    }
    project::applyProject(rt, std::move(*data));
    devices.apply();
    main->runMode().StartupScript = startupScript;
    if (!changedBefore)
        markProjectUnchanged(main);
    qCInfo(lcProject, "%s opened: %d windows, %d variables", qUtf8Printable(path), int(schemes.size()),
           rt.vars().count());
    say(warnings.join(QLatin1Char('\n')));
    return true;
}

namespace {

const char* const SavedProjectProperty = "korvexSavedProject";

// Removes what a failed save made (the list its writers kept, in the order
// made): the last made first, so a folder goes after the files in it, and
// only while empty by then. Nothing else goes: a file another program put
// meanwhile into a folder the save writes to (one linked into the project
// from a shared place too) stays. What could not be removed goes into `left`.
void removeMade(const QStringList& made, QStringList& left)
{
    QSet<QString> seen;
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        const QString& path = *it;
        if (seen.contains(path))
            continue;
        seen.insert(path);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue; // gone already
        const bool removed = info.isDir() && !info.isSymLink() ? QDir().rmdir(path) : QFile::remove(path);
        if (!removed) {
            qCWarning(lcProject, "%s left after a failed save", qUtf8Printable(path));
            left << QDir::toNativeSeparators(path);
        }
    }
}

// The file's bytes; only a regular file is read (a pipe in a file's place
// is never waited on).
QByteArray readWhole(const QString& path, bool* ok)
{
    QByteArray bytes;
    *ok = kvx::readFileBytes(path, bytes, -1);
    return bytes;
}

} // namespace

QByteArray projectSnapshot(TMain* main)
{
    Runtime& rt = main->runtime();
    // Capturing drops an old marker from the archive list, which the save
    // does and a comparison must not.
    const QStringList archiveNames = rt.FileArchiveNames;
    project::ProjectData data = project::captureProject(rt);
    rt.FileArchiveNames = archiveNames;
    // What changes by itself while the program runs (the graph window's
    // list, which follows the open windows, with its last values; the place
    // of the alarm window) is not an engineer's change: of the graph entries
    // only the ticked names count. The value texts, and the extents of the
    // labels that show them (measured from the text), are counted apart
    // (see projectChanged); the scheme windows are asked about each on its own.
    data.schemeFiles.clear();
    QStringList ticked;
    for (const project::ProjectGraph& g : data.graphs)
        if (g.flag == 1)
            ticked << g.name;
    ticked.sort();
    ticked.removeDuplicates();
    data.graphs.clear();
    for (const QString& name : ticked)
        data.graphs << project::ProjectGraph{name, 1, 0};
    for (Tx2& v : data.variables) {
        v.ValueStr.clear();
        v.LabelRight = v.LabelLeft;
        v.LabelBottom = v.LabelTop;
    }
    data.alarmWindowWidth = data.alarmWindowHeight = data.alarmWindowLeft = data.alarmWindowTop = 0;
    data.startupScript = main->runMode().StartupScript;
    ProjectDevicesSection devices;
    return project::writeProject(data, &devices);
}

namespace {

const char* const SavedValuesProperty = "korvexSavedValues";
const char* const ValuesEditedProperty = "korvexValuesEdited";

// The value text of every variable with the extent of its label, in table order.
QStringList valueTexts(TMain* main)
{
    const VariableTable& vars = main->runtime().vars();
    QStringList out;
    out.reserve(vars.count());
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        out << v.ValueStr + QLatin1Char('\n') + QString::number(qint64(v.LabelRight) - v.LabelLeft) + QLatin1Char(' ')
                   + QString::number(qint64(v.LabelBottom) - v.LabelTop);
    }
    return out;
}

// The value texts differ from `saved` by an engineer's edit. A value the
// program's own variable operations set (a Modbus master writing through
// the slave, which answers in edit mode too; a device's late answer) is
// what the change detection last took: those are not the engineer's.
bool valuesEdited(TMain* main, const QStringList& saved)
{
    const QStringList now = valueTexts(main);
    if (now.size() != saved.size())
        return true;
    const VariableTable& vars = main->runtime().vars();
    for (int i = 0; i < now.size(); ++i) {
        if (now[i] == saved[i])
            continue;
        const QString& text = vars.at(i + 1).ValueStr;
        const bool setByProgram = !text.isEmpty() && text == vars.prevValue(i + 1)
                                  && text != saved[i].section(QLatin1Char('\n'), 0, 0);
        if (!setByProgram)
            return true;
    }
    return false;
}

} // namespace

void markProjectUnchanged(TMain* main)
{
    main->setProperty(SavedProjectProperty, projectSnapshot(main));
    main->setProperty(SavedValuesProperty, valueTexts(main));
    main->setProperty(ValuesEditedProperty, false);
}

bool projectChanged(TMain* main)
{
    const QVariant saved = main->property(SavedProjectProperty);
    if (!saved.isValid() || saved.toByteArray() != projectSnapshot(main))
        return true;
    if (main->property(ValuesEditedProperty).toBool())
        return true;
    // The value texts are the engineer's (a constant's value, a label's
    // text) in edit mode only; run mode changes them by itself.
    return !main->runtime().ProcessMode && valuesEdited(main, main->property(SavedValuesProperty).toStringList());
}

void noteRunModeStart(TMain* main)
{
    if (valuesEdited(main, main->property(SavedValuesProperty).toStringList()))
        main->setProperty(ValuesEditedProperty, true);
}

void noteRunModeEnd(TMain* main)
{
    main->setProperty(SavedValuesProperty, valueTexts(main));
}

QString projectTitle(TMain* main)
{
    const QString& file = main->runtime().ProjectFileName;
    return file.isEmpty() ? QStringLiteral("Новый проект") : QFileInfo(file).fileName();
}

bool saveProjectTo(TMain* main, const QString& name, const QList<TForm1*>& keepFiles)
{
    Runtime& rt = main->runtime();
    auto fail = [](const QString& m) {
        kvx::dialogs().messageBox(m, QStringLiteral("Korvex"), kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    };
    QString target = name;
    if (!target.endsWith(QLatin1String(".vxp")))
        target += QStringLiteral(".vxp");
    const QString folder = QFileInfo(target).absolutePath();

    // Every window's scheme file name, checked before anything is written.
    // A window whose file is kept (it could not be read, or its changes are
    // not to be saved) is named by the file it has.
    struct Entry {
        TForm1* window;
        QString name;      // as block 2 names it
        bool write;        // false: its file is kept as it is
        QString written;   // the file written
    };
    QList<Entry> entries;
    QHash<QString, QString> taken; // lower-case file name -> caption
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea())) {
        const QString unread = w->property(UnreadSchemeProperty).toString();
        const bool keep = !unread.isEmpty() || keepFiles.contains(w);
        QString name = unread;
        if (keep && name.isEmpty()) {
            const QFileInfo own(w->model().fileName);
            if (w->model().fileName.isEmpty())
                continue; // never written: the project does not name it
            name = own.absolutePath() == folder ? own.fileName() : own.absoluteFilePath();
        } else if (!keep) {
            const QString caption = w->GetPanelName();
            if (w->windowTitle().isEmpty()) {
                // A window without a caption takes the name made up for it,
                // so that its file keeps that name at every later save.
                w->setWindowTitle(caption);
                w->model().schemeName = caption;
            }
            name = schemeFileNameOf(caption);
            if (!name.endsWith(QLatin1String(".shm")))
                name += QStringLiteral(".shm");
        }
        const QString key = name.toLower();
        if (taken.contains(key))
            return fail(QStringLiteral("Проект не сохранён: окна «%1» и «%2» записали бы одну схему %3. "
                                       "Дайте им разные названия.")
                            .arg(taken.value(key), w->windowTitle(), name));
        taken.insert(key, w->windowTitle());
        entries.append({w, name, !keep, QString()});
    }
    // A window read from a file that lacked blocks asks before the first
    // save over that file; "Нет" keeps the file as it is, named by the project.
    for (Entry& e : entries)
        if (e.write && e.window->askBeforeWritingOver(QDir(folder).filePath(e.name)) == TForm1::OverIncomplete::Keep)
            e.write = false;

    // Everything is written before any name moves. A failure takes back
    // what this save wrote: the files and folders it made go (those its
    // writers list, wherever links led them), the files it replaced (the
    // scheme files, the pictures of placed controls in their sub-folders)
    // get their bytes back, and every window keeps its file. What cannot
    // be taken back is named in the message.
    QStringList made;
    // A file that is a symbolic link is written through to the file it
    // points to (scheme files and pictures alike): that file's bytes are
    // the ones kept and given back, once however many links lead to it.
    struct Replaced {
        QString path;   // as the save writes it
        QString target; // the file written: `path`, or where its links lead
        QByteArray bytes;
    };
    QList<Replaced> replaced;
    QSet<QString> keptTargets;
    auto keepBytesOf = [&](const QString& path) {
        const QFileInfo info(path);
        const QString target = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
        // A link to nothing, maybe through other links: what the save makes
        // at the chain's end is in the list of what it made; the links stay.
        if (target.isEmpty() || keptTargets.contains(target))
            return;
        bool ok = false;
        const QByteArray old = readWhole(path, &ok);
        if (!ok)
            return;
        keptTargets.insert(target);
        replaced.append({path, target, old});
    };
    if (std::any_of(entries.cbegin(), entries.cend(), [](const Entry& e) { return e.write; }))
        for (const char* sub : {"img", "ivs2"})
            for (const QFileInfo& f : QDir(QDir(folder).filePath(QLatin1String(sub)))
                                          .entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
                if (f.isFile() || f.isSymLink())
                    keepBytesOf(f.absoluteFilePath());
    auto undo = [&]() -> QString {
        // What was added goes first: on a full disk that is the room the
        // old bytes need.
        QStringList left;
        removeMade(made, left);
        QStringList notRestored;
        for (const Replaced& r : replaced) {
            bool same = false;
            if (readWhole(r.target, &same) == r.bytes && same)
                continue;
            QString err;
            if (!kvx::writeFileAtomically(r.target, r.bytes, &err)) {
                qCWarning(lcProject, "%s not restored: %s", qUtf8Printable(r.target), qUtf8Printable(err));
                const QString named = r.target == QFileInfo(r.path).absoluteFilePath()
                                          ? QDir::toNativeSeparators(r.path)
                                          : QStringLiteral("%1 (ссылка на %2)")
                                                .arg(QDir::toNativeSeparators(r.path), QDir::toNativeSeparators(r.target));
                notRestored << QStringLiteral("%1 (%2)").arg(named, err);
            }
        }
        QString said;
        if (!notRestored.isEmpty())
            said += QStringLiteral("\nПрежнее содержимое не возвращено: ") + notRestored.join(QStringLiteral("; "));
        if (!left.isEmpty())
            said += QStringLiteral("\nНе удалены записанные файлы: ") + left.join(QStringLiteral("; "));
        return said;
    };
    QStringList names;
    for (Entry& e : entries) {
        names << e.name;
        if (!e.write)
            continue;
        const QString path = QDir(folder).filePath(e.name);
        if (QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
            keepBytesOf(path);
        // The window is written under its new name, and keeps its own until
        // the whole project is written.
        scheme::SchemeModel& m = e.window->model();
        const QString fileName = m.fileName, savedFolder = m.savedFolder;
        const bool modified = m.modified;
        m.fileName = path;
        QString err;
        const bool ok = e.window->saveSchemeFileQuiet(&err, &made);
        e.written = m.fileName;
        m.fileName = fileName;
        m.savedFolder = savedFolder;
        m.modified = modified;
        if (!ok) {
            const QString undone = undo();
            return fail(QStringLiteral("Проект не сохранён: схему %1 записать не удалось: %2")
                            .arg(QDir::toNativeSeparators(path), kvx::afterColon(err))
                        + undone);
        }
    }
    project::ProjectData data = project::captureProject(rt);
    data.schemeFiles = names;
    data.startupScript = main->runMode().StartupScript;
    ProjectDevicesSection devices;
    QStringList warnings;
    const QByteArray bytes = project::writeProject(data, &devices, &warnings);
    QString err;
    if (!kvx::writeFileAtomically(target, bytes, &err)) {
        const QString undone = undo();
        return fail(QStringLiteral("Проект %1 не сохранён: %2").arg(QDir::toNativeSeparators(target), kvx::afterColon(err))
                    + undone);
    }

    // Written: the windows and the project take their new names.
    for (const Entry& e : entries) {
        if (!e.write)
            continue;
        scheme::SchemeModel& m = e.window->model();
        m.fileName = e.written;
        m.savedFolder = folder;
        m.modified = false;
    }
    rt.ProjectFileName = target;
    markProjectUnchanged(main);
    // Counted is what this save wrote; a scheme whose file was kept as it
    // is (unreadable, or "Нет" to the question about a file read
    // incomplete) is named apart.
    QStringList keptSchemes;
    int writtenSchemes = 0;
    for (const Entry& e : entries) {
        if (e.write)
            ++writtenSchemes;
        else
            keptSchemes << e.name;
    }
    qCInfo(lcProject, "%s saved: %d of %d schemes written", qUtf8Printable(target), writtenSchemes,
           int(names.size()));
    QString said = QStringLiteral("Проект сохранён в %1 (схем: %2)")
                       .arg(QDir::toNativeSeparators(target))
                       .arg(writtenSchemes);
    if (!keptSchemes.isEmpty())
        said += QStringLiteral("; оставлены как были: %1").arg(keptSchemes.join(QStringLiteral(", ")));
    main->statusBar()->showMessage(said, 30000);
    if (!warnings.isEmpty())
        kvx::dialogs().messageBox(QStringLiteral("Проект сохранён, но:\n") + warnings.join(QLatin1Char('\n')),
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Warning, kvx::MbOk);
    return true;
}

bool saveProject(TMain* main)
{
    Runtime& rt = main->runtime();
    QString name = rt.ProjectFileName;
    if (name.isEmpty()) {
        const QString folder = rt.ProjectPath.isEmpty() ? QString() : QFileInfo(rt.ProjectPath).absolutePath();
        name = kvx::dialogs().saveFileName(QString(), folder, QString());
        if (name.isEmpty())
            return false;
    }
    return saveProjectTo(main, name, {});
}

} // namespace korvex
