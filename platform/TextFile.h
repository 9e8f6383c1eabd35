#pragma once
#include <QString>
#include <QStringList>

namespace kvx {

// Text files of the system: Windows-1251, CR LF line ends.

// Reads every line (CR LF, LF or CR line ends). False and an error text when
// the file cannot be read; `lines` is then left untouched.
bool readTextLines(const QString& path, QStringList& lines, QString* error = nullptr);

// Reads the whole file as text without splitting.
bool readText(const QString& path, QString& text, QString* error = nullptr);

// Writes the lines, each followed by CR LF, through a temporary file that
// replaces the old one only when everything was written.
bool writeTextLines(const QString& path, const QStringList& lines, QString* error = nullptr);

// Writes raw bytes the same safe way.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Appends one line and CR LF, creating the file when missing (journals, logs).
bool appendTextLine(const QString& path, const QString& line);

} // namespace kvx
