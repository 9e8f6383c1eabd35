#pragma once
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class Runtime;
class TForm1;

namespace kvx {
class Workbook;
}

// Value recording of a scheme window: the dialogs that choose what is
// recorded ("Запись процесса", "Запись процесса в excel"), and one recording
// step to the main window's text file or to the window's workbook, called by
// the main window's timers DataToFil and DataToEXCEL for the active window.
namespace scheme {

// What one window remembers between steps. It lives as a child of its
// window and goes with it.
class WindowRecording : public QObject {
    Q_OBJECT
public:
    explicit WindowRecording(QObject* window);
    ~WindowRecording() override;
    // The window's recording state, made on first use.
    static WindowRecording& of(TForm1& window);

    QStringList fileRemembered;    // per chosen text-file item: the last value text (mode 2)
    QStringList sheetRemembered;   // per chosen spreadsheet item
    bool sheetStarted = false;
    int sheetRow = 0, sheetColumn = 0;
    std::unique_ptr<kvx::Workbook> workbook;
    QString workbookPath;          // the day's file of this window
    QDate workbookDay;
    QDateTime lastSaved;
    bool dirty = false;
    bool fileFailing = false, sheetFailing = false;
};

// "Запись процесса": Ttfile filled from the window and the variable table;
// OK sets the window's text-file settings and the main window's file name.
// `setDataToFilInterval` gets the window's refresh interval in mode 2.
bool FillFileLogDialog(TForm1& window, Runtime& rt, const std::function<void(int ms)>& setDataToFilInterval);
// "Запись процесса в excel": Ttexcel; OK sets the window's spreadsheet
// settings; `setDataToExcelInterval` gets the interval (1000 in mode 2).
bool FillExcelLogDialog(TForm1& window, Runtime& rt, const std::function<void(int ms)>& setDataToExcelInterval);

// A step that could not write (said once until a step writes again).
using RecordingFailure = std::function<void(const QString& what, const QString& why)>;

// One line of the text file: the time "hh:mm:ss" and two blanks, then the
// chosen variables' value texts in table order and the chosen drawn
// elements' states in slot order, each followed by two blanks. True when a
// line was written.
bool LogValuesToFile(TForm1& window, Runtime& rt, const QDateTime& now, const RecordingFailure& failure = {});

// One step of the spreadsheet: the first one makes the workbook with its
// header (rows 1-3), then a row per step (mode 0, 1) or per change (mode 2)
// from row 4. The workbook is saved in "Data/Reports/" as the window's
// name and the day, at most once a minute, and shown when it is made.
// True when a row was added.
bool LogValuesToExcel(TForm1& window, Runtime& rt, const QDateTime& now, const QString& programDir = QString(),
                      const RecordingFailure& failure = {});
// Saves the window's workbook when it holds rows not saved yet (run end).
void SaveRecordedWorkbook(TForm1& window, const RecordingFailure& failure = {});

} // namespace scheme
