#pragma once
#include "PlacedControls.h"
#include "SchemeModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
    // The blocks the file ended before (an older file may end between two
    // blocks): their names, first to last; empty when the file is whole.
    QStringList missingBlocks;
    // Lines after the last record that no block reads: the line number and
    // the first of them; a save does not write them again. 0 when none.
    int trailingLine = 0;
    QString trailingText;
    // What the load should tell the engineer about the two above; empty when nothing.
    QString incompletenessNote() const;
};

// Writes values the way scheme files (and the whole-system file, which holds
// the same records) are written: one line at a time, CR LF, Windows-1251.
class SchemeTextWriter {
public:
    void line(const QString& s);
    // Texts take one line each: a line break inside one would shift every
    // later value, so it is written as a blank.
    void text(const QString& s);
    QByteArray bytes() const;

private:
    QString m_text;
};

// Reads values the way these files have always been read: numbers as blank
// separated tokens that may run across lines, texts as the rest of a line.
// Past the end of the file every number reads as 0 and every text as empty
// (older files end early). A token that is not a number of the expected kind
// is a failure; the reader then reads nothing more until it is cleared.
class SchemeTextReader {
public:
    explicit SchemeTextReader(const QString& text);

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Forgets a failure inside a block whose failures are ignored; reading
    // goes on after the token that failed.
    void clearFailure() { m_error.clear(); }
    // Nothing but blanks and line ends is left.
    bool atEnd() const;
    // The first line from the reading position on that holds more than
    // blanks: its number (1-based) and its text from there; false when none.
    bool nextContent(int& line, QString& text) const;
    // A value was asked for after the last line (and read as 0 or empty).
    bool readPastEnd() const { return m_pastEnd; }
    // A value was read from the last line while that line has no line end
    // (some editors and copy tools leave the last line so). Such a line is
    // whole when it completes its record: a record that needed more was
    // read past the end.
    bool readCutLine() const { return m_readCutLine; }
    // The file ended before what was read so far was complete.
    bool endedEarly() const { return m_pastEnd; }
    int lineNo() const { return m_line + 1; }
    // Lines of the file (the last one counts even without its line end).
    int lineCount() const { return int(m_lines.size()); }
    void fail(const QString& what);
    // A failure at the line where the file stops.
    void failAtEnd(const QString& what);

    qint32 integer(const char* what);
    double realValue(const char* what);
    // The rest of the current line.
    QString text();
    // Skips what is left of the current line.
    void endLine();
    // A record count: a negative one reads no records; one above `max` (the
    // capacity of the window or the table) refuses the file.
    qint32 count(const char* what, qint32 max);

private:
    void skipBlanks();
    QString token(int maxLength, const char* what);

    void noteRead();

    QStringList m_lines;
    int m_line = 0;
    qsizetype m_col = 0;
    QString m_error;
    bool m_pastEnd = false;
    bool m_lastLineOpen = false;
    bool m_readCutLine = false;
};

// The records that scheme files and the whole-system file share: a drawn
// element (eleven lines; picture names written without their folder), a wire
// (two lines), the element-wire matrix (a line per element, read as a plain
// run of numbers) and a variable label record of the older form (twelve
// lines; its script is not part of it).
void writeElementRecord(SchemeTextWriter& w, const ret& e);
void writeWireRecord(SchemeTextWriter& w, const retprov& p);
void writeMatrix(SchemeTextWriter& w, const SchemeModel& m);
void writeLegacyVariableRecord(SchemeTextWriter& w, const LegacyVariableRecord& v);
void readElementRecord(SchemeTextReader& r, ret& e);
void readWireRecord(SchemeTextReader& r, retprov& p);
void readMatrix(SchemeTextReader& r, SchemeModel& m);
void readLegacyVariableRecord(SchemeTextReader& r, LegacyVariableRecord& v);

// The text of a scheme file: Windows-1251, CR LF line ends.
QByteArray writeSchemeText(const SchemeModel& model, const RecordingOptions& recording,
                           const QList<BareTrackBarRecord>& bars, const QList<PlacedControlRecord>& controls);

// Reads a whole scheme file text into `out` (which should be fresh). Older
// files end early, between two blocks: every further number then reads as 0
// and every further text as empty. A file that is no scheme text, or that
// stops inside its header or inside a record (one its counts announce
// included), is damaged; so is a value that is not a number of the expected
// kind or a count beyond the window's capacities. A damaged file is refused:
// false and a message that names the line; `out` is then not to be used.
// Other failures inside the bare-track-bar block and the legacy component
// block only end that block. Picture names are reduced to plain file names.
bool readSchemeText(const QByteArray& bytes, SchemeFileData& out, QString* error);

// The file name of a stored picture name: the part after the last "\" or "/";
// empty for "." and "..".
QString pictureFileName(const QString& stored);

// Copies `source` to `destination` unless the source name is empty, the
// destination exists, or the source cannot be read (all silently). False
// and an error text when the destination cannot be written. The file made
// is appended to `made`.
bool copyFileIfAbsent(const QString& source, const QString& destination, QString* error = nullptr,
                      QStringList* made = nullptr);

// Copies the background picture and the pictures of picture elements into
// `folder` under their file names, unless a file of that name is there
// already; false and an error text when a copy cannot be written. The files
// made are appended to `made`.
bool copyPicturesInto(const SchemeModel& model, const QString& folder, QString* error, QStringList* made = nullptr);

// Saves a window's scheme: fixes the extension of `model.fileName`
// (".shm" or ".frm" appended unless the name ends in exactly that), sets
// `savedFolder`, copies the background and element pictures beside the file,
// asks `controls` (may be null) for the placed control records and writes the
// file through a temporary file. `modified` is cleared only on success; on
// failure the previous file stays as it was. Every file and folder the call
// made (not those it wrote over) is appended to `made`, in the order made,
// whether the save succeeds or not.
bool saveSchemeFile(SchemeModel& model, const QString& extension, const RecordingOptions& recording,
                    IPlacedControls* controls, QString* error, QStringList* made = nullptr);

// The largest scheme file the reader takes: far above any real scheme (whose
// pictures are files of their own), so that a foreign file is refused
// rather than read into memory.
inline constexpr qint64 MaxSchemeFileBytes = 64LL * 1024 * 1024;

// Reads the file `path` into `out`, with `schemeFolder`, `loadPath`, the
// element picture paths (inside the scheme's folder) and the background
// picture path filled in. A file that cannot be read or is damaged: false and
// a message that names the file (and, when damaged, the line).
bool loadSchemeFile(const QString& path, SchemeFileData& out, QString* error);

} // namespace scheme
