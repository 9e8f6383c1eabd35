#pragma once
#include <QDateTime>
#include <QImage>
#include <QString>

class TForm1;
class VariableTable;

namespace scheme {

// One entry of the main window's sorted alarm table, as an alarm list shows it.
struct AlarmListEntry {
    QDateTime raisedAt;
    qint32 priority = 0;
    QString message;
    qint32 useStyle = 0;      // 1: the colours and boldness below apply
    qint32 backColor = 0;     // stored colour values (0x00BBGGRR)
    qint32 fontColor = 0;
    qint32 bold = 0;
};

} // namespace scheme

// What a scheme window needs of the main window. `TMain` implements it; the
// scheme window never includes the main window's header.
class ISchemeHost {
public:
    virtual ~ISchemeHost() = default;

    // The variable table (legacy scheme files add their label variables to it).
    virtual VariableTable& variables() = 0;

    // Run mode ("Пуск") is on.
    virtual bool processMode() const = 0;
    // The autorun flag read from "load.ini" is still set (cleared at the first
    // switch to edit mode); an edit-mode repaint is skipped while it is.
    virtual bool autorunPending() const { return false; }
    // Text of the zoom box; a repaint reads the zoom from it (100 when not a number).
    virtual QString zoomText() const { return QStringLiteral("100"); }
    // Pending tool code and orientation of the next click on a scheme.
    virtual int pendingTool() const { return 0; }
    virtual int pendingOrientation() const { return 1; }

    // Window bookkeeping.
    virtual void renumberSchemeWindows() {}
    virtual void rebuildGraphVariableLists() {}
    virtual void setLastSchemePath(const QString& path) { (void)path; }
    virtual bool firstWindowUsed() const = 0;
    virtual void setFirstWindowUsed(bool used) = 0;
    virtual int takeNewSchemeNumber() = 0; // returns the counter and advances it
    // A click on a window passes its refresh interval to the scan timer.
    virtual void setScanInterval(int ms) { (void)ms; }
    // Series titles of the graph window are cleared by an edit-mode repaint of a
    // window that made variable labels.
    virtual void clearGraphSeriesTitles() {}

    // Values of the recording dialogs that travel in scheme files.
    virtual qint32 sheetVariableCount() const { return 0; }
    virtual qint32 textElementCount() const { return 0; }
    virtual qint32 sheetIntervalMs() const { return 0; }
    virtual QString recordingFileName() const { return QString(); }
    virtual void setRecordingCounts(qint32 sheetVariables, qint32 textElements, qint32 sheetIntervalMs)
    {
        (void)sheetVariables; (void)textElements; (void)sheetIntervalMs;
    }

    // The sorted alarm table shown by alarm lists (1-based).
    virtual int alarmCount() const { return 0; }
    virtual scheme::AlarmListEntry alarmEntry(int i) const { (void)i; return {}; }

    // Symbol picture number `index` (code x 12 + orientation x 6 + colourState x 2 + state);
    // a null image when there is none.
    virtual QImage symbolPicture(int index) const { (void)index; return QImage(); }
};
