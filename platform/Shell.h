#pragma once
#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace kvx {

// Starting other programs and opening documents. A program is started with
// its arguments as given, never through a command interpreter, so no text in
// them can become a command.
class IShell {
public:
    virtual ~IShell() = default;
    // Starts `program` detached. False, with `error` set, when it could not start.
    virtual bool startProgram(const QString& program, const QStringList& arguments,
                              const QString& workingFolder, QString* error = nullptr) = 0;
    // Opens a file with the desktop's default handler for its kind.
    virtual bool openDocument(const QString& path, QString* error = nullptr) = 0;
};

// The shell in force: the system's by default.
IShell& shell();
// Replaces the shell in force (tests); the caller keeps ownership. nullptr restores the system's.
void setShell(IShell* s);

// A document the desktop's handler was given but could not open: the handler
// ended with an error after openDocument had returned. Told on the main
// thread; the default says in a message box which file to open by hand.
// nullptr restores the default.
void setDocumentFailureHandler(std::function<void(const QString& path, const QString& why)> handler);

// A variable of the environment the workstation set at start for itself
// alone (TZ naming the local zone file, which keeps its own clock readings
// cheap): the programs it starts do not get it and find their zone as they
// would have. Called before any other thread starts.
void setOwnEnvironmentVariable(const QByteArray& name);
// The environment every program the workstation starts is given: its own,
// less the variables it set for itself alone.
QProcessEnvironment programEnvironment();

// The system's: QProcess for programs, "xdg-open" for documents (its end is
// watched, see setDocumentFailureHandler).
class SystemShell : public IShell {
public:
    bool startProgram(const QString& program, const QStringList& arguments,
                      const QString& workingFolder, QString* error = nullptr) override;
    bool openDocument(const QString& path, QString* error = nullptr) override;
};

// A fake for tests: records every request and answers with `succeed`.
class RecordingShell : public IShell {
public:
    struct Call { QString kind, program; QStringList arguments; QString workingFolder; };
    QList<Call> calls;
    bool succeed = true;

    bool startProgram(const QString& program, const QStringList& arguments,
                      const QString& workingFolder, QString* error = nullptr) override;
    bool openDocument(const QString& path, QString* error = nullptr) override;
};

// Installs a RecordingShell for the lifetime of the object.
class ScopedShell {
public:
    ScopedShell() { setShell(&fake); }
    ~ScopedShell() { setShell(nullptr); }
    ScopedShell(const ScopedShell&) = delete;
    ScopedShell& operator=(const ScopedShell&) = delete;
    RecordingShell fake;
};

} // namespace kvx
