#pragma once
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <WriteResult.h>

class QObject;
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
    // A write by the operator to variable `index` (1-based), as every write
    // by name goes: a device's variable changes when its device took it.
    // `done` gets the one outcome; without a runtime nothing goes out.
    virtual void writeVariable(int index, const QString& value, WriteDone done)
    {
        (void)index;
        (void)value;
        if (done)
            done(WriteResult::refused(QStringLiteral("запись не передана")));
    }
    // The autorun flag read from "load.ini" is still set (cleared at the first
    // switch to edit mode); an edit-mode repaint is skipped while it is.
    virtual bool autorunPending() const { return false; }
    // Text of the zoom box; a repaint reads the zoom from it (100 when not a number).
    virtual QString zoomText() const { return QStringLiteral("100"); }
    // Pending tool code and orientation of the next click on a scheme, the
    // kind of drawn picture (0 plain, 1 discrete input, 2 switch) and of
    // variable label (1 text, 2 slot, 3 set point, 4 variable) it makes.
    virtual int pendingTool() const { return 0; }
    virtual int pendingOrientation() const { return 1; }
    virtual int pendingPictureKind() const { return 0; }
    virtual int pendingLabelKind() const { return 0; }
    virtual void clearPendingTool() {}        // code and orientation
    virtual void clearPendingPictureKind() {}
    virtual void clearPendingLabelKind() {}

    // Every open scheme window, from the last to the first in the main
    // window's child order (binding by name walks them all).
    virtual QList<TForm1*> schemeWindows() { return {}; }
    // Brings the scheme window of scheme name `name` to the front, or says
    // that none has it.
    virtual void goToScheme(const QString& name) { (void)name; }
    // The zoom box takes a new text (zoom set by a script).
    virtual void setZoomText(const QString& text) { (void)text; }

    // Settings the variable editor shows and sets.
    virtual int scanPeriod() const { return 1000; }
    virtual void setScanPeriod(int ms) { (void)ms; }
    virtual int measurePeriod() const { return 30; }
    virtual int measurePeriodUnit() const { return 0; }
    virtual void setMeasurePeriod(int value, int unit) { (void)value; (void)unit; }
    virtual QStringList oldPathLineNames() const { return {}; }
    virtual QStringList meterNames() const { return {}; }

    // The status bar's fourth panel.
    virtual void setStatusText(const QString& text) { (void)text; }
    // An operator command may be given now (log-in rule of run mode).
    virtual bool checkControlAllowed() { return true; }
    // The same rule without offering the log-in (each move of a slider).
    virtual bool controlAllowedWithoutLogin() { return true; }
    // Run mode: a click on drawn element `element` of `window` (switches).
    virtual void drawnElementClick(TForm1& window, int element) { (void)window; (void)element; }

    // Editors that other parts of the program provide.
    virtual void inspectObject(QObject* object) { (void)object; }   // nullptr empties the inspector
    virtual void showInspector() {}
    virtual void setInspectorVariableCaption(const QString& text) { (void)text; }
    virtual void showChartDialog(QObject* chart) { (void)chart; }
    virtual void showVariableArchive(const QString& name) { (void)name; }
    virtual void showTrendVariables() {}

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
