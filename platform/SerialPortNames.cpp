/*
 * Turns Windows serial port names into port numbers and device paths; serialDevicePath relies on
 * serialPortNumber to accept a name before it looks up that name's mapping.
 */
#include "SerialPortNames.h"

#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QRegularExpression>

namespace kvx {

int serialPortNumber(const QString& windowsName)
{
    static const QRegularExpression re(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d{1,3}):?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    auto m = re.match(windowsName.trimmed());
    if (!m.hasMatch())
        return 0;
    int n = m.captured(1).toInt();
    // Numbers outside 1..256 count as no port, so COM0 and COM300 both give 0.
    return n >= 1 && n <= 256 ? n : 0;
}

QString serialDevicePath(const QString& windowsName)
{
    const QString name = windowsName.trimmed();
    if (name.startsWith(QLatin1String("/dev/")))
        return name;
    const int n = serialPortNumber(name);
    if (n == 0)
        return QString();
    const QString key = QStringLiteral("COM%1").arg(n);
    const QByteArray env = qgetenv(("KORVEX_" + key).toLatin1().constData());
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    IniFile ini(QDir(executableDir()).filePath(QStringLiteral("ports.ini")));
    const QString mapped = ini.readString(QStringLiteral("Ports"), key);
    if (!mapped.isEmpty())
        return mapped;
    // With nothing mapped, COM3 becomes /dev/ttyS2, because COM numbering starts at 1 and ttyS
    // numbering at 0.
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

} // namespace kvx
