/*
 * Gathers the environment settings from load.ini and the runtime, checks them, and writes them
 * back to both. The expected order is read, edit, check, then apply only when the check returns
 * empty text. Applying writes load.ini first and then sets the runtime fields whether or not that
 * write succeeded.
 */
#include "EnvironmentSettings.h"

#include "ChangePipeline.h"
#include "OperatorAccess.h"
#include "Runtime.h"

#include <QHostAddress>
#include <QRegularExpression>

EnvironmentSettings readEnvironmentSettings(Runtime& rt, const QString& loadIniPath)
{
    EnvironmentSettings s;
    s.ini = readLoadIni(loadIniPath);
    s.CreateSQL_Files = rt.pipeline().CreateSQL_Files;
    s.RashirenLog = rt.RashirenLog;
    s.ForbidControlWithoutLogin = rt.ForbidControlWithoutLogin;
    s.userRows = OperatorAccess(rt).users();
    s.UseDmz = rt.pipeline().UseDmz;
    s.DmzMode = rt.pipeline().DmzMode;
    s.DmzPort = rt.pipeline().DmzPort;
    s.DmzHost = rt.pipeline().DmzHost;
    s.UseWebServer = rt.UseWebServer;
    s.WebServerPort = rt.WebServerPort;
    return s;
}

bool isHostAddressOrName(const QString& text)
{
    // Text with leading or trailing whitespace is refused outright.
    if (text.isEmpty() || text.trimmed() != text)
        return false;
    if (QHostAddress().setAddress(text))
        return true;
    // A host name: labels of letters, digits and inner hyphens, joined by dots.
    static const QRegularExpression name(QStringLiteral(
        "^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    // All-digit dotted texts that are no valid address ("300.1.1.1") are typing errors.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    return name.match(text).hasMatch() && !numeric.match(text).hasMatch();
}

QString checkEnvironmentSettings(const EnvironmentSettings& s)
{
    const auto portOk = [](qint32 p) { return p >= 1 && p <= 65535; };
    if (s.UseWebServer && !portOk(s.WebServerPort))
        return QStringLiteral("Порт Web-сервера должен быть от 1 до 65535.");
    if (s.UseDmz && !portOk(s.DmzPort))
        return QStringLiteral("TCP порт демилитаризированной зоны должен быть от 1 до 65535.");
    // A host is required only in mode 0, the sender, which connects out.
    if (s.UseDmz && s.DmzMode == 0 && !isHostAddressOrName(s.DmzHost))
        return QStringLiteral("Укажите IP-адрес или имя компьютера ведомого: \"%1\" не подходит.").arg(s.DmzHost);
    QList<TUsers> users;
    QString message;
    if (!OperatorAccess::usersFromRows(s.userRows, users, &message))
        return message;
    return QString();
}

bool applyEnvironmentSettings(Runtime& rt, const EnvironmentSettings& s, const QString& loadIniPath, QString* iniError)
{
    // A copy, so CanArch and RashirenLog are set for the file without changing `s`.
    LoadIniSettings ini = s.ini;
    ini.CanArch = s.CreateSQL_Files;
    ini.RashirenLog = s.RashirenLog;
    const bool written = writeLoadIni(loadIniPath, ini, iniError);
    rt.pipeline().CreateSQL_Files = s.CreateSQL_Files;
    rt.RashirenLog = s.RashirenLog;
    // The OPC fields come from the in-memory settings, so they take effect even when the file
    // write failed.
    rt.AdviceCallback = s.ini.AdviceCallback;
    rt.DataCallback = s.ini.DataCallback;
    rt.ReadSynchronously = s.ini.ReadSynchronously;
    rt.OPCUpdateRate = s.ini.OPCUpdateRate;

    QList<TUsers> users;
    // Rows that fail to convert leave the current user table as it was.
    if (OperatorAccess::usersFromRows(s.userRows, users, nullptr))
        OperatorAccess(rt).setUsers(users);
    rt.ForbidControlWithoutLogin = s.ForbidControlWithoutLogin;
    rt.pipeline().UseDmz = s.UseDmz;
    rt.pipeline().DmzMode = s.DmzMode;
    rt.pipeline().DmzPort = s.DmzPort;
    rt.pipeline().DmzHost = s.DmzHost;
    rt.UseWebServer = s.UseWebServer;
    rt.WebServerPort = s.WebServerPort;
    return written;
}
