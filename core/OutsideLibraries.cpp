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
IOwnViewers* g_ownViewers = nullptr;
// Own journal viewers open now (one, unless a script opens another from
// within the first one's window).
int g_ownJournalOpen = 0;

QString dllName(const QString& name)
{
    return name + QStringLiteral(".dll");
}

// Loads `library` and looks up each export; nullptr when it cannot be
// loaded or lacks one of them. The reason is said, except that a library
// that is not there is passed over in silence when the program has its own.
std::unique_ptr<kvx::ILoadedLibrary> loadWithExports(const QString& library,
                                                     std::initializer_list<std::pair<const char*, void**>> exports)
{
    kvx::LibraryError error = kvx::LibraryError::None;
    QString detail;
    auto lib = kvx::libraries().load(library, error, &detail);
    if (!lib) {
        if (error == kvx::LibraryError::NotFound && g_ownViewers)
            return nullptr;
        qCWarning(lcOutsideLibraries, "%s: %s", qUtf8Printable(library), qUtf8Printable(detail));
        kvx::dialogs().showMessage(error == kvx::LibraryError::NotFound ? LibraryNotFoundText(library)
                                                                         : LibraryLoadErrorText(library));
        return nullptr;
    }
    for (const auto& [name, address] : exports) {
        *address = lib->resolve(name);
        if (!*address) {
            qCWarning(lcOutsideLibraries, "%s lacks %s", qUtf8Printable(library), name);
            kvx::dialogs().showMessage(LibraryLoadErrorText(library));
            return nullptr;
        }
    }
    return lib;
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

// The program's own viewer of a file of the project's history.
void showOwn(Runtime& rt, bool journal)
{
    const QString base = HistoryBaseFolder(rt.ProjectPath);
    const QDateTime now = QDateTime::currentDateTime();
    if (!journal) {
        g_ownViewers->showMeasurementTable(base, now);
        return;
    }
    ++g_ownJournalOpen;
    rt.JournalViewerOpen = true;
    g_ownViewers->showJournal(base, now);
    --g_ownJournalOpen;
    rt.JournalViewerOpen = g_ownJournalOpen > 0 || g_addJournalLine;
}

// A viewer over a file of the project's history; the journal viewer also
// takes new journal lines while it is open.
void showFile(Runtime& rt, const char* exportName, const char* fileName, bool takesLines)
{
    const QString library = QLatin1String(JournalViewerLibrary);
    void* show = nullptr;
    void* add = nullptr;
    const auto lib = takesLines ? loadWithExports(library, {{exportName, &show}, {"Add_To_Reg_now_dll", &add}})
                                : loadWithExports(library, {{exportName, &show}});
    if (!lib) {
        if (g_ownViewers)
            showOwn(rt, takesLines);
        return;
    }
    QByteArray folder;
    if (!folderBytes(projectFolder(rt), library, folder))
        return;
    const double now = kvx::DateTimeToDays(QDateTime::currentDateTime());
    if (!takesLines) {
        reinterpret_cast<ShowFileFn>(show)(folder.constData(), fileName, now);
        return;
    }
    AddLineFn outer = g_addJournalLine;
    g_addJournalLine = reinterpret_cast<AddLineFn>(add);
    rt.JournalViewerOpen = true;
    reinterpret_cast<ShowFileFn>(show)(folder.constData(), fileName, now);
    // A viewer opened from within another one's window leaves that one's
    // library loaded; its lines go on to it.
    g_addJournalLine = outer;
    rt.JournalViewerOpen = outer || g_ownJournalOpen > 0;
}

} // namespace

void setOwnViewers(IOwnViewers* viewers)
{
    g_ownViewers = viewers;
}

IOwnViewers* ownViewers()
{
    return g_ownViewers;
}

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
    void* edit = nullptr;
    const auto lib = loadWithExports(QLatin1String(OpcConnectionLibrary), {{"EditOPCConnection", &edit}});
    if (!lib)
        return g_ownViewers ? g_ownViewers->editOpcConnection(serverName, computerName) : QString();
    const QByteArray server = kvx::toCp1251(serverName);
    const QByteArray computer = kvx::toCp1251(computerName);
    const char* result = reinterpret_cast<EditOpcFn>(edit)(server.constData(), computer.constData());
    // Copied while the library is still loaded.
    return result ? kvx::fromCp1251(QByteArray(result)) : QString();
}

void ShowJournalViewer(Runtime& rt)
{
    showFile(rt, "Show_reg_dat", JournalFileName, true);
}

void ShowMeasurementTableViewer(Runtime& rt)
{
    showFile(rt, "Show_archive", MeasurementFileName, false);
}

void PassJournalLine(Runtime& rt, const QString& line)
{
    if (!rt.JournalViewerOpen)
        return;
    if (g_addJournalLine) {
        const QByteArray bytes = kvx::toCp1251(line);
        g_addJournalLine(bytes.constData());
    } else if (g_ownJournalOpen > 0 && g_ownViewers) {
        g_ownViewers->addJournalLine(line);
    }
}
