#pragma once
// Optional exchange traces of the polling threads: "Thread<n>.txt",
// "ThreadGSM<n>.txt", "Err_crc<n>.txt". Each line: the time of day, " -> "
// or " <- ", then the frame. Files are opened for append for every line and
// closed again; a line that cannot be written is lost, nothing else happens.

#include <QByteArrayView>
#include <QString>

namespace kvx::modbusmaster {

// Folder of the trace files; empty means the current directory.
void setTraceFolder(const QString& folder);
QString traceFolder();
QString traceFilePath(const QString& fileName);

// Each byte as two upper-case hex digits followed by one blank: "01 03 ".
QString traceHex(QByteArrayView bytes);
// Two upper-case digits and a blank between bytes, as used in messages.
QString messageHex(QByteArrayView bytes);

// The time of day as the trace lines show it ("hh:nn:ss").
QString traceTime();

} // namespace kvx::modbusmaster

// Appends one line (Windows-1251, CR LF) to `fileName` in the trace folder.
void AppendTraceLine(const QString& line, const QString& fileName);
