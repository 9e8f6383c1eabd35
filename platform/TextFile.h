#pragma once
#include <QString>
#include <QStringList>

namespace kvx {

// Text files of the system: Windows-1251, CR LF line ends.

// Opens a file for reading without ever waiting on what lies in its place:
// only a regular file is opened (a pipe, a device, a socket or a folder is
// refused before anything could wait for a writer or a line), and the
// descriptor is non-blocking. The descriptor, or -1 with the cause in the
// program's words in `why` ("файл не найден", "на месте файла лежит канал
// (FIFO)" ...). A mount that no longer answers can still hold the call in
// the kernel.
int openRegularFileForReading(const QString& path, QString* why = nullptr);

// Reads from such a descriptor: the byte count, 0 at the end, -1 with
// errno on a failure (EINTR is retried).
qint64 readSome(int fd, char* buffer, qint64 size);

// Reads every line (CR LF, LF or CR line ends). False and an error text when
// the file cannot be read (or is no regular file, see
// openRegularFileForReading); `lines` is then left untouched.
bool readTextLines(const QString& path, QStringList& lines, QString* error = nullptr);

// Reads the whole file as text without splitting.
bool readText(const QString& path, QString& text, QString* error = nullptr);

// Writes the lines, each followed by CR LF, through a temporary file that
// replaces the old one only when everything was written.
bool writeTextLines(const QString& path, const QStringList& lines, QString* error = nullptr);

// Writes raw bytes the same safe way. A path that is a symbolic link writes
// the file the link points to, and the link stays. The temporary file is
// ".<name>.kvxtmp-<process id>-XXXXXX" beside the file written; one left by
// a writer that is gone (killed during a save) is removed the first time a
// run writes that file.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Removes from `folder` the temporary files of the writer above that were
// left by processes that are gone; nothing else. The number removed.
int removeLeftTemporaryFiles(const QString& folder);

// When `path` is a symbolic link: the temporary files of the file it points
// to, left beside that file by writers that are gone (its folder is not the
// one `path` stands in). Nothing when `path` is no link. The number removed.
int removeLeftTemporaryFilesOfLinkTarget(const QString& path);

// Appends one line and CR LF, creating the file when missing (journals, logs).
// False when the line could not be written whole (see appendToLineFile).
bool appendTextLine(const QString& path, const QString& line, QString* error = nullptr);

// Appends `lines` (whole lines, each ended by CR LF) to a file of lines,
// creating it when missing, at its end as it is at the moment of the write
// (O_APPEND: what another writer added in between stays). A write that does
// not go through whole (a full disk) is taken back while nothing came after
// it, so no cut line stays behind; a last line found
// without its end (a crash, another program) is ended first, never joined
// to the new one. `header` goes in first when the file is empty (new, or
// left empty by a failed first write); `headerWritten` tells whether it
// did. False with the cause in `error` (see fileErrorText); a pipe, a
// socket or a device in the file's place is refused at once, never waited on.
bool appendToLineFile(const QString& path, const QByteArray& header, const QByteArray& lines,
                      QString* error = nullptr, bool* headerWritten = nullptr);

// Makes a folder and the missing folders above it. False with the cause in
// `error` (see fileErrorText) when one of them could not be made. Each
// folder this call made is appended to `made`, the outer ones first.
bool makeFolders(const QString& folder, QString* error = nullptr, QStringList* made = nullptr);

// The file that a write of `path` would make (the writer above and any
// writer that follows links): `path` itself when nothing is there, the end
// of its chain of links when that chain ends at nothing. Empty when
// something is there already (the write replaces it) or the links go round.
QString fileAWriteWouldMake(const QString& path);

// Writes `size` bytes at `offset` of an open file (descriptor): 0 when
// every byte went in, else the system's error number (what went in of them
// stays: the caller takes it back).
int writeAllAt(int fd, const char* data, qint64 size, qint64 offset);

// The cause of a failed file operation, by the system's error number, in
// the words of the program: "нет места на диске", "нет прав на запись" ...
QString fileErrorText(int errorNumber);

// Reads a whole file of at most `limit` bytes (no limit when negative).
// False with the cause in the program's words when it cannot be read, is a
// folder or is larger; `bytes` is then left untouched.
bool readFileBytes(const QString& path, QByteArray& bytes, qint64 limit, QString* error = nullptr);

} // namespace kvx
