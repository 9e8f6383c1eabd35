#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace kvx {

// Outside libraries called by name. A library is loaded right before a call,
// its exports are looked up, and it is unloaded when the handle goes.
class ILoadedLibrary {
public:
    virtual ~ILoadedLibrary() = default;  // unloads
    // The address of a plain C export; nullptr when the library lacks it.
    virtual void* resolve(const char* symbol) = 0;
};

enum class LibraryError { None, NotFound, LoadFailed };

class ILibraryLoader {
public:
    virtual ~ILibraryLoader() = default;
    // Loads the library of bare name `name` (letters, digits and "_" only;
    // anything else is refused as LoadFailed). nullptr with `error` set when
    // it cannot be loaded; `detail` gets the system's reason.
    virtual std::unique_ptr<ILoadedLibrary> load(const QString& name, LibraryError& error,
                                                 QString* detail = nullptr) = 0;
};

// The loader in force: the system's by default.
ILibraryLoader& libraries();
// Replaces the loader in force (tests); the caller keeps ownership. nullptr restores the system's.
void setLibraries(ILibraryLoader* loader);

// Whether `name` is a bare library name: letters, digits and "_", not empty.
bool isBareLibraryName(const QString& name);

// The system's, over QLibrary. A bare name `n` is the file "lib<n>.so",
// looked for first in `firstFolder` (the executable's folder when empty) by
// its absolute path, then by the dynamic linker's own search, which never
// looks in the current folder. No path from a file or setting is used.
class SystemLibraryLoader : public ILibraryLoader {
public:
    explicit SystemLibraryLoader(QString firstFolder = {});
    static QString fileNameOf(const QString& name);
    std::unique_ptr<ILoadedLibrary> load(const QString& name, LibraryError& error,
                                         QString* detail = nullptr) override;

private:
    QString m_firstFolder;
};

// A fake for tests: libraries are tables of exports; a name not in
// `libraries` is not found. Records each load and unload.
class FakeLibraryLoader : public ILibraryLoader {
public:
    struct Library {
        QHash<QByteArray, void*> exports;
        LibraryError error = LibraryError::None;  // LoadFailed: the library does not load
    };
    QHash<QString, Library> libraries;
    QStringList loads;    // names asked for, in order
    QStringList unloads;  // names unloaded, in order
    int loadedNow = 0;    // handles alive

    std::unique_ptr<ILoadedLibrary> load(const QString& name, LibraryError& error,
                                         QString* detail = nullptr) override;
};

// Installs a FakeLibraryLoader for the lifetime of the object.
class ScopedLibraries {
public:
    ScopedLibraries() { setLibraries(&fake); }
    ~ScopedLibraries() { setLibraries(nullptr); }
    ScopedLibraries(const ScopedLibraries&) = delete;
    ScopedLibraries& operator=(const ScopedLibraries&) = delete;
    FakeLibraryLoader fake;
};

} // namespace kvx
