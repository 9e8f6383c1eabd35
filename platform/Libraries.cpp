/*
 * Chooses the library loader in force and loads outside libraries by bare name. The system loader
 * maps a name to lib<name>.so, tries its first folder by absolute path and otherwise the dynamic
 * linker's search, and wraps a loaded QLibrary in a handle that unloads it on destruction. Fake
 * handles count themselves in and out of the loader that made them.
 */
#include "Libraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kvx {

namespace {

SystemLibraryLoader& systemLoader()
{
    static SystemLibraryLoader loader;
    return loader;
}

// Atomic so that a loader swapped by a test is read whole from any thread; null means the system
// loader.
std::atomic<ILibraryLoader*> g_current{nullptr};

class QtLoadedLibrary : public ILoadedLibrary {
public:
    explicit QtLoadedLibrary(std::unique_ptr<QLibrary> lib) : m_lib(std::move(lib)) {}
    ~QtLoadedLibrary() override { m_lib->unload(); }
    void* resolve(const char* symbol) override
    {
        return reinterpret_cast<void*>(m_lib->resolve(symbol));
    }

private:
    std::unique_ptr<QLibrary> m_lib;
};

class FakeLoadedLibrary : public ILoadedLibrary {
public:
    FakeLoadedLibrary(FakeLibraryLoader& owner, QString name, QHash<QByteArray, void*> exports)
        : m_owner(owner), m_name(std::move(name)), m_exports(std::move(exports))
    {
        // The owner must outlive every handle it gives out, since the destructor writes back into
        // it.
        ++m_owner.loadedNow;
    }
    ~FakeLoadedLibrary() override
    {
        --m_owner.loadedNow;
        m_owner.unloads << m_name;
    }
    void* resolve(const char* symbol) override { return m_exports.value(QByteArray(symbol)); }

private:
    FakeLibraryLoader& m_owner;
    QString m_name;
    QHash<QByteArray, void*> m_exports;
};

} // namespace

ILibraryLoader& libraries()
{
    ILibraryLoader* l = g_current.load();
    return l ? *l : systemLoader();
}

void setLibraries(ILibraryLoader* loader)
{
    g_current.store(loader);
}

bool isBareLibraryName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // ASCII letters, digits and underscore only, so "my_lib2" passes while "libc.so" or "../x"
        // fails at the first dot.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

SystemLibraryLoader::SystemLibraryLoader(QString firstFolder) : m_firstFolder(std::move(firstFolder)) {}

QString SystemLibraryLoader::fileNameOf(const QString& name)
{
    return QStringLiteral("lib") + name + QStringLiteral(".so");
}

std::unique_ptr<ILoadedLibrary> SystemLibraryLoader::load(const QString& name, LibraryError& error, QString* detail)
{
    error = LibraryError::None;
    if (!isBareLibraryName(name)) {
        error = LibraryError::LoadFailed;
        if (detail)
            *detail = QStringLiteral("not a bare library name: ") + name;
        return nullptr;
    }
    const QString file = fileNameOf(name);
    QString folder = m_firstFolder;
    // Without an application object there is no executable folder, and the search goes straight to
    // the dynamic linker.
    if (folder.isEmpty() && QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();

    auto lib = std::make_unique<QLibrary>();
    // All symbols are bound when the library loads, so an unresolved dependency fails in load()
    // here rather than at a later call.
    lib->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    bool inFirstFolder = false;
    if (!folder.isEmpty()) {
        const QString path = QDir(folder).absoluteFilePath(file);
        if (QFileInfo(path).isFile()) {
            inFirstFolder = true;
            lib->setFileName(path);
        }
    }
    if (!inFirstFolder) {
        // A name without a folder: the dynamic linker's search (run path,
        // LD_LIBRARY_PATH, its cache, the system folders).
        lib->setFileName(file);
    }
    if (lib->load())
        return std::make_unique<QtLoadedLibrary>(std::move(lib));

    const QString reason = lib->errorString();
    if (detail)
        *detail = reason;
    // The linker says "No such file or directory" in the language of the
    // process, as strerror does.
    const QString notFound = QString::fromLocal8Bit(std::strerror(ENOENT));
    // A file found in the first folder that fails to load is always LoadFailed; NotFound comes
    // only from the linker's search reporting the missing-file message.
    error = (!inFirstFolder && reason.contains(notFound)) ? LibraryError::NotFound : LibraryError::LoadFailed;
    return nullptr;
}

std::unique_ptr<ILoadedLibrary> FakeLibraryLoader::load(const QString& name, LibraryError& error, QString* detail)
{
    // Every name asked for is recorded, including names that are then not found.
    loads << name;
    const auto it = libraries.constFind(name);
    if (it == libraries.constEnd()) {
        error = LibraryError::NotFound;
        if (detail)
            *detail = QStringLiteral("no such library");
        return nullptr;
    }
    error = it->error;
    if (error != LibraryError::None) {
        if (detail)
            *detail = QStringLiteral("load failed");
        return nullptr;
    }
    // The handle gets its own copy of the exports table and counts itself into loadedNow.
    return std::make_unique<FakeLoadedLibrary>(*this, name, it->exports);
}

} // namespace kvx
