#pragma once
#include <QString>

namespace kvx {

// Serial ports keep their Windows names ("COM1", "\\.\COM3", "Com1:").
// The device path: an environment variable KORVEX_COM<n> first, then a
// [Ports] entry COM<n>=... in "ports.ini" beside the executable, then
// "/dev/ttyS" + (n-1). A name that starts with "/dev/" is used as it stands.
// Empty when the name is not a port name.
QString serialDevicePath(const QString& windowsName);

// The port number of a Windows name (COM3 -> 3), 0 when it is none.
int serialPortNumber(const QString& windowsName);

} // namespace kvx
