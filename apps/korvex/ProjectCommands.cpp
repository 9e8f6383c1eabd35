#include "ProjectCommands.h"

#include "ProjectDevices.h"
#include "TForm1.h"
#include "TMain.h"

#include <Cp1251.h>
#include <Dialogs.h>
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

    // Taken over. Temporary files of saves that were cut short go.
    kvx::removeLeftTemporaryFiles(folder);
    rt.ProjectPath = path;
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
                    warnings << QStringLiteral("Схема %1: %2").arg(s.name, warning);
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
    qCInfo(lcProject, "%s opened: %d windows, %d variables", qUtf8Printable(path), int(schemes.size()),
           rt.vars().count());
    say(warnings.join(QLatin1Char('\n')));
    return true;
}

bool saveProject(TMain* main)
{
    Runtime& rt = main->runtime();
    auto fail = [](const QString& m) {
        kvx::dialogs().messageBox(m, QStringLiteral("Korvex"), kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    };
    if (rt.ProjectFileName.isEmpty()) {
        const QString folder = rt.ProjectPath.isEmpty() ? QString() : QFileInfo(rt.ProjectPath).absolutePath();
        const QString name = kvx::dialogs().saveFileName(QString(), folder, QString());
        if (name.isEmpty())
            return false;
        rt.ProjectFileName = name;
    }
    QString target = rt.ProjectFileName;
    if (!target.endsWith(QLatin1String(".vxp")))
        target += QStringLiteral(".vxp");
    const QString folder = QFileInfo(target).absolutePath();

    // Every window's scheme file name, checked before anything is written.
    const QList<TForm1*> windows = TForm1::windowsInStackOrder(main->mdiArea());
    QStringList names;
    QHash<QString, QString> taken; // lower-case file name -> caption
    for (TForm1* w : windows) {
        const QString unread = w->property(UnreadSchemeProperty).toString();
        QString name = unread;
        if (name.isEmpty()) {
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
        names << name;
    }
    for (int i = 0; i < windows.size(); ++i) {
        TForm1* w = windows[i];
        if (!w->property(UnreadSchemeProperty).toString().isEmpty())
            continue; // its file is kept as it is
        w->model().fileName = QDir(folder).filePath(names[i]);
        QString err;
        if (!w->saveSchemeFileQuiet(&err))
            return fail(QStringLiteral("Проект не сохранён: схему %1 записать не удалось: %2")
                            .arg(QDir::toNativeSeparators(w->model().fileName), err));
    }
    project::ProjectData data = project::captureProject(rt);
    data.schemeFiles = names;
    data.startupScript = main->runMode().StartupScript;
    ProjectDevicesSection devices;
    QStringList warnings;
    const QByteArray bytes = project::writeProject(data, &devices, &warnings);
    QString err;
    if (!kvx::writeFileAtomically(target, bytes, &err))
        return fail(QStringLiteral("Проект %1 не сохранён: %2").arg(QDir::toNativeSeparators(target), err));
    rt.ProjectFileName = target;
    qCInfo(lcProject, "%s saved: %d windows", qUtf8Printable(target), int(windows.size()));
    main->statusBar()->showMessage(QStringLiteral("Проект сохранён в %1 (схем: %2)")
                                       .arg(QDir::toNativeSeparators(target))
                                       .arg(windows.size()),
                                   30000);
    if (!warnings.isEmpty())
        kvx::dialogs().messageBox(QStringLiteral("Проект сохранён, но:\n") + warnings.join(QLatin1Char('\n')),
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Warning, kvx::MbOk);
    return true;
}

} // namespace korvex
