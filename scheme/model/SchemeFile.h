#pragma once
#include "PlacedControls.h"
#include "SchemeModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace scheme {

// Values of the main window's recording settings that travel in a scheme file.
struct RecordingOptions {
    qint32 sheetVariableCount = 0;  // variables listed by the spreadsheet recording dialog
    qint32 textElementCount = 0;    // drawn elements listed by the text-file recording dialog
    qint32 sheetIntervalMs = 0;     // the main window's copy of the spreadsheet recording interval
    QString logFileName;            // name of the recording text file (written, not read back)
    bool operator==(const RecordingOptions&) const = default;
};

// A variable label record of the older form of the file; each one becomes a
// new entry of the variable table.
struct LegacyVariableRecord {
    qint32 labelLeft = 0, labelRight = 0, labelTop = 0, labelBottom = 0;
    qint32 writeKind = 0, posNo = 0, rangeLow = 0, rangeHigh = 0;
    QString valueStr;
    qint32 visible = 0;
    qint32 fontColor = 0, fontSize = 0;
    QString fontName;
    QString appName, topicName, itemName;
    qint32 fontStyle = 0, lineNo = 0, slot = 0;
    QString path;
    QString perem;
    QString script;
};

// Everything a scheme file holds.
struct SchemeFileData {
    SchemeModel model;
    RecordingOptions recording;
    QList<LegacyVariableRecord> legacyVariables;
    QList<BareTrackBarRecord> bareTrackBars;
    QList<LegacyComponentRecord> legacyComponents;
    QList<PlacedControlRecord> controls;
};

// The text of a scheme file: Windows-1251, CR LF line ends.
QByteArray writeSchemeText(const SchemeModel& model, const RecordingOptions& recording,
                           const QList<BareTrackBarRecord>& bars, const QList<PlacedControlRecord>& controls);

// Reads a whole scheme file text into `out` (which should be fresh). A file
// that ends early reads every further number as 0 and every further text as
// empty (older files end early). A value that is not a number of the expected
// kind, or a count beyond the window's capacities, refuses the file: false and
// a message that names the line; `out` is then not to be used. Failures inside
// the bare-track-bar block and the legacy component block only end that block.
// Picture names are reduced to plain file names.
bool readSchemeText(const QByteArray& bytes, SchemeFileData& out, QString* error);

// The file name of a stored picture name: the part after the last "\" or "/";
// empty for "." and "..".
QString pictureFileName(const QString& stored);

// Copies `source` to `destination` unless the source name is empty, the
// destination exists, or the source cannot be read (all silently). False
// and an error text when the destination cannot be written.
bool copyFileIfAbsent(const QString& source, const QString& destination, QString* error = nullptr);

// Saves a window's scheme: fixes the extension of `model.fileName`
// (".shm" or ".frm" appended unless the name ends in exactly that), sets
// `savedFolder`, copies the background and element pictures beside the file,
// asks `controls` (may be null) for the placed control records and writes the
// file through a temporary file. `modified` is cleared only on success; on
// failure the previous file stays as it was.
bool saveSchemeFile(SchemeModel& model, const QString& extension, const RecordingOptions& recording,
                    IPlacedControls* controls, QString* error);

// Reads the file `path` into `out`, with `schemeFolder`, `loadPath`, the
// element picture paths (inside the scheme's folder) and the background
// picture path filled in.
bool loadSchemeFile(const QString& path, SchemeFileData& out, QString* error);

} // namespace scheme
