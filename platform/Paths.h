#pragma once
#include <QString>

namespace kvx {

// The folder of the running program (what the system calls "beside the executable").
QString executableDir();

// A path as stored by the system on Windows ("C:\Data\a.txt", "img\p.bmp"):
// separators turned into '/', a drive-letter path kept absolute only when it
// exists on this machine; relative names resolved against `baseDir`. When the
// file is missing, each component is matched without regard to case.
QString resolveStoredPath(const QString& stored, const QString& baseDir);

// True when `name` is a plain file name (no separators, no "..", not empty),
// safe to join to a folder.
bool isPlainFileName(const QString& name);

// Joins a plain name to a folder; empty when the name is not plain.
QString safeJoin(const QString& folder, const QString& name);

} // namespace kvx
