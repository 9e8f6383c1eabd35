#include "OutsideLibraries.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "Libraries.h"
#include "Runtime.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOutsideLibraries, "korvex.libraries", QtInfoMsg)

extern "C" {
using ShowFileFn = void (*)(const char*, const char*, double);
using AddLineFn = void (*)(const char*);
using EditOpcFn = const char* (*)(const char*, const char*);
}

namespace {

// The journal viewer's line export, set only while its library is loaded
// and the viewer call runs.
AddLineFn g_addJournalLine = nullptr;

QString dllName(const QString& name)
{
    return name + QStringLiteral(".dll");
}

// Loads `name`, saying why when it cannot.
std::unique_ptr<kvx::ILoadedLibrary> loadOrSay(const QString& name)
{
    kvx::LibraryError error = kvx::LibraryError::None;
    QString detail;
    auto lib = kvx::libraries().load(name, error, &detail);
    if (lib)
        return lib;
    qCWarning(lcOutsideLibraries, "%s: %s", qUtf8Printable(name), qUtf8Printable(detail));
    kvx::dialogs().showMessage(error == kvx::LibraryError::NotFound ? LibraryNotFoundText(name)
                                                                     : LibraryLoadErrorText(name));
    return nullptr;
}

// The folder of the project file, empty when none is loaded.
QString projectFolder(const Runtime& rt)
{
    return rt.ProjectPath.isEmpty() ? QString() : QFileInfo(rt.ProjectPath).absolutePath();
}

// The folder as Windows-1251 bytes; false (said) when the code page cannot spell it.
bool folderBytes(const QString& folder, const QString& library, QByteArray& bytes)
{
    for (QChar c : folder) {
        if (!kvx::isCp1251Char(c)) {
            kvx::dialogs().showMessage(QStringLiteral("Путь ") + folder + QStringLiteral(" нельзя передать в ")
                                       + dllName(library)
                                       + QStringLiteral(": в нём есть знаки вне кодировки Windows-1251"));
            return false;
        }
    }
    bytes = kvx::toCp1251(folder);
    return true;
}

void showFile(Runtime& rt, const char* exportName, const char* fileName)
{
    const QString library = QLatin1String(JournalViewerLibrary);
    QByteArray folder;
    if (!folderBytes(projectFolder(rt), library, folder))
        return;
    auto lib = loadOrSay(library);
    if (!lib)
        return;
    auto show = reinterpret_cast<ShowFileFn>(lib->resolve(exportName));
    if (!show) {
        qCWarning(lcOutsideLibraries, "%s lacks %s", qUtf8Printable(library), exportName);
        kvx::dialogs().showMessage(LibraryLoadErrorText(library));
        return;
    }
    show(folder.constData(), fileName, kvx::DateTimeToDays(QDateTime::currentDateTime()));
}

} // namespace

QString LibraryNotFoundText(const QString& name)
{
    return QStringLiteral("Не найден файл ") + dllName(name);
}

QString LibraryLoadErrorText(const QString& name)
{
    return QStringLiteral("Ошибка загрузки ") + dllName(name);
}

QString CallEditOPCConnection(const QString& serverName, const QString& computerName)
{
    const QString library = QLatin1String(OpcConnectionLibrary);
    auto lib = loadOrSay(library);
    if (!lib)
        return {};
    auto edit = reinterpret_cast<EditOpcFn>(lib->resolve("EditOPCConnection"));
    if (!edit) {
        qCWarning(lcOutsideLibraries, "%s lacks EditOPCConnection", qUtf8Printable(library));
        kvx::dialogs().showMessage(LibraryLoadErrorText(library));
        return {};
    }
    const QByteArray server = kvx::toCp1251(serverName);
    const QByteArray computer = kvx::toCp1251(computerName);
    const char* result = edit(server.constData(), computer.constData());
    // Copied while the library is still loaded.
    return result ? kvx::fromCp1251(QByteArray(result)) : QString();
}

void ShowJournalViewer(Runtime& rt)
{
    const QString library = QLatin1String(JournalViewerLibrary);
    QByteArray folder;
    if (!folderBytes(projectFolder(rt), library, folder))
        return;
    auto lib = loadOrSay(library);
    if (!lib)
        return;
    auto show = reinterpret_cast<ShowFileFn>(lib->resolve("Show_reg_dat"));
    auto add = reinterpret_cast<AddLineFn>(lib->resolve("Add_To_Reg_now_dll"));
    if (!show || !add) {
        qCWarning(lcOutsideLibraries, "%s lacks Show_reg_dat or Add_To_Reg_now_dll", qUtf8Printable(library));
        kvx::dialogs().showMessage(LibraryLoadErrorText(library));
        return;
    }
    AddLineFn outer = g_addJournalLine;
    g_addJournalLine = add;
    rt.JournalViewerOpen = true;
    show(folder.constData(), JournalFileName, kvx::DateTimeToDays(QDateTime::currentDateTime()));
    rt.JournalViewerOpen = false;
    // A viewer opened from within another one's window leaves that one's
    // library loaded; its lines go on to it.
    g_addJournalLine = outer;
    if (outer)
        rt.JournalViewerOpen = true;
}

void ShowMeasurementTableViewer(Runtime& rt)
{
    showFile(rt, "Show_archive", MeasurementFileName);
}

void PassJournalLine(Runtime& rt, const QString& line)
{
    if (!rt.JournalViewerOpen || !g_addJournalLine)
        return;
    const QByteArray bytes = kvx::toCp1251(line);
    g_addJournalLine(bytes.constData());
}
