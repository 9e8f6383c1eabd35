#pragma once
#include "StartupSettings.h"
#include "Users.h"

#include <QList>
#include <QString>

class Runtime;

// The settings that belong to no scheme, as the environment settings dialog
// edits them: the start-up keys of "load.ini" and what the main window keeps
// with the project.
struct EnvironmentSettings {
    LoadIniSettings ini;            // `Load`, `Avtozapusk` and the OPC keys
    bool CreateSQL_Files = false;   // written to "load.ini" as `CanArch` too
    bool RashirenLog = false;
    bool ForbidControlWithoutLogin = false;
    QList<TUsers> userRows;         // rows of the users grid, as typed
    bool UseDmz = false;
    qint32 DmzMode = 0;             // 0 sender ("Ведущим"), 1 receiver ("Ведомым")
    qint32 DmzPort = 30000;
    QString DmzHost;
    bool UseWebServer = false;
    qint32 WebServerPort = 80;
};

// The settings in force: "load.ini" at `loadIniPath` for its keys (defaults
// when it is missing or unreadable), the main window's fields for the rest.
EnvironmentSettings readEnvironmentSettings(Runtime& rt, const QString& loadIniPath);

// Empty when the settings can be applied; otherwise what the operator must
// mend (bad port, missing receiver host, too many users). Nothing is applied
// then.
QString checkEnvironmentSettings(const EnvironmentSettings& s);

// Applies checked settings: "load.ini" first (its `CanArch` follows
// `CreateSQL_Files`; the main window's own `CanArch` keeps the value read at
// start), then the OPC fields, the change operation's SQL spool, the user
// table and the rest. Servers and links that run take the new values when
// run mode next starts. False, with the reason, when "load.ini" could not be
// written; everything else is applied all the same.
bool applyEnvironmentSettings(Runtime& rt, const EnvironmentSettings& s, const QString& loadIniPath,
                              QString* iniError);

// An IP address or a host name the DMZ sender can connect to.
bool isHostAddressOrName(const QString& text);
