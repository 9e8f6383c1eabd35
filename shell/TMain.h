#pragma once
#include "OperatorAccess.h"
#include "RunMode.h"
#include "Runtime.h"
#include "ScriptEngine.h"
#include "ScriptProcedures.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class DayFiles;
class SheetReports;
class SqlSpool;
class QMdiArea;
class QMdiSubWindow;
class QLabel;
class QMenu;
class QTimer;
class QMenu;
class TForm_Zagr;
class TFormAlarm;
class MainMenus;

// The main window: the MDI frame of the program and the owner of the
// run-time database, its timers and the tables of the whole system.
class TMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    Runtime& runtime() { return *m_runtime; }
    QMdiArea* mdiArea() const { return m_mdi; }
    QTimer* statusTimer() const { return m_statusTimer; }
    QTimer* scanTimer() const { return Timer1; }
    TForm_Zagr* formZagr() const { return m_formZagr; }

    // Scheme windows come from the scheme library; the program wires these
    // before the window is created (see the constructor taking hooks).
    struct SchemeHooks {
        // A new scheme window (MDI child content) with the given caption.
        std::function<QWidget*(TMain*, const QString& caption)> createWindow;
        // Opens a scheme file, reusing the first window while it has held no
        // scheme; reports its own failures. False when nothing was opened.
        std::function<bool(TMain*, const QString& path)> openScheme;
        // Loads a project file; false with a message on failure. A message
        // with a true result is a warning (a scheme file that could not be read).
        std::function<bool(TMain*, const QString& path, QString* error)> loadProject;
        // Saves the project to Runtime::ProjectFileName (asking for a name when
        // it is empty); reports its own failures.
        std::function<bool(TMain*)> saveProject;
        // Writes every scheme window to a whole-system file; false with a
        // message on failure.
        std::function<bool(TMain*, const QString& path, QString* error)> saveSystemFile;
        // Reads a whole-system file into new scheme windows; false with a
        // message when it is refused (nothing then changed). A message with a
        // true result is a warning.
        std::function<bool(TMain*, const QString& path, QString* error)> loadSystemFile;
        // The active scheme window's page: grid, name and kind; nothing when
        // no scheme window is open. The setters repaint the window; setting
        // the name also sets its caption.
        struct SchemePage {
            qint32 gridStep = 40;
            qint32 gridColour = 0;
            QString schemeName;
            qint32 schemeKind = 0;
        };
        std::function<std::optional<SchemePage>(TMain*)> activePage;
        std::function<void(TMain*, qint32 gridStep, qint32 gridColour)> setActiveGrid;
        std::function<void(TMain*, const QString& schemeName, qint32 schemeKind)> setActivePageProperties;
        // Closing the main window: asks about every scheme window with
        // unsaved changes, as closing it alone does, and about the project
        // when it changed, all before anything is written. False when one
        // answer was Cancel (nothing changed then). Otherwise `save` is set
        // to what the answers ask for; it returns false (told) when a write
        // failed, and the program then stays open.
        std::function<bool(TMain*, std::function<bool()>* save)> askBeforeClose;
        // The scheme windows with unsaved changes, one text each (caption and file).
        std::function<QStringList(TMain*)> unsavedSchemes;
        // The project when it has unsaved changes (its name and file), else empty.
        std::function<QString(TMain*)> unsavedProject;
    };
    TMain(SchemeHooks hooks, QWidget* parent = nullptr);

    // The first scheme window ("Панель 1"), created with the main window.
    QWidget* firstSchemeWindow() const { return m_firstScheme; }
    QWidget* activeSchemeWindow() const;
    QMdiSubWindow* addSchemeWindow(QWidget* window);

    // Start-up steps.
    void FormCreate();
    void AutoLoad();
    // The same with "load.ini" and the files it names taken from `folder`
    // in place of the executable's folder.
    void AutoLoadFrom(const QString& folder);
    // "Пуск" and "Редактировать" ("Остановить" runs the latter too). Library
    // steps are installed on runMode() under their names.
    void N19Click();
    void N20Click();
    // "Файл" of the edit-mode menu bar: "Сохранить проект", "Сохранить
    // проект как...", "Открыть проект", and the load of the project named
    // by Runtime::ProjectPath.
    void N45Click();
    void N117Click();
    void N46Click();
    bool LoadProject();
    // Opens a project file. Runtime::ProjectPath (the base of the archive
    // folders and of the project's relative file names) becomes `path` only
    // when the project was taken; a refused file leaves what was open as it was.
    bool LoadProjectFile(const QString& path);
    // The whole-system file: "Cохранить  в одном файле" (asks for a name
    // once), "Открыть из одного файла" and its second handler; the items
    // stand disabled and hidden in "Файл".
    void C2Click();
    void N14Click();
    void SRE1Click();
    bool SaveSystemFile();
    bool LoadSystemFile();
    RunModeSequence& runMode() { return *m_runMode; }
    ScriptEngine& scripts() { return *m_scripts; }
    // The script procedures of the main window and the scheme windows.
    ScriptProcedures& scriptProcedures() { return *m_procedures; }
    // A message into a named journal with the time (nothing for no name).
    void WriteJournalMessage(const QString& journalName, const QString& text)
    {
        m_procedures->WriteJournalMessage(journalName, text);
    }
    // "Список таймеров": the script timer list, modal.
    void N50Click();
    // "События при запуске": the start-up script in the script editor.
    void N63Click();

    // Operators and passwords. "Регистрация", "Сброс регистрации" (run-mode
    // menu "Оператор") and "Установить пароль на редактирование".
    OperatorAccess& operators() { return *m_operators; }
    bool LogInOperator();
    bool CheckControlAllowed(bool askLogin);
    void N103Click();
    void N107Click();
    void N108Click();

    // "Параметры ОРС, запуска, список пользователей" and "Свойства страницы
    // (Название схемы)".
    void ShowEnvironmentSettings();
    void C1Click();
    // "load.ini": in the executable's folder unless another folder is set
    // (AutoLoadFrom sets the one it reads).
    QString loadIniPath() const;
    void setLoadIniFolder(const QString& folder) { m_loadIniFolder = folder; }

    // Status bar panels 0..4: date, time, -, the hint of a scheme control, the operator.
    QLabel* statusPanel(int index) const;
    void showOperator();


    // The alarm window; "Окно алармов" and "Показать окно алармов" show it.
    TFormAlarm* alarmWindow() const { return m_formAlarm; }
    void showAlarmWindow();
    // "Список алармов": the alarm editing dialog, modal.
    void editAlarms();
    // The two menu bars; commands are installed by their handler names.
    MainMenus& menus() { return *m_menus; }

    // The OPC read timer (1000 ms, in run mode): OPC reading, and the DDE
    // item rebuilt at second 35 of every minute.
    QTimer* readOpcTimer() const { return ReadOPC_WD; }
    void ReadOPC_WDTimer();
    // Rebuilds the DDE item (see BuildDdeItemLines).
    void PublishDdeValues();
    // A DDE client poked the item: accepted, and nothing changes.
    void korvexPokeData(const QByteArray& data);
    // The synchronous OPC read, installed by the OPC client; none while unset.
    std::function<void()> OpcReadSync;
    // Wall clock of the OPC read timer (tests); default: the system clock.
    std::function<QDateTime()> clock;

    // A fault the program survives (a scan step, a run-mode step, a script,
    // a file that cannot be written): one line in the exception log.
    void LogException(const QString& message, const QString& className);
    // A file the program writes (archive, journal, value and message files,
    // set-point files, SQL spool, recordings) could not be written: one route
    // for all of them, the status bar and the exception log. The writers say
    // each failing file once, not at every attempt.
    void ReportFileFailure(const QString& path, const QString& why);

    // A stop request from outside (a signal named by `cause`): leaves run mode
    // as closing does, names the unsaved schemes and project in the exception
    // log, and from then on every question is answered Cancel at once (and
    // logged, nobody having seen it) and the window closes without asking.
    // The caller then ends the event loop.
    void terminateFromOutside(const QString& cause);

    // Day files, CSV archives, the SQL spool and spreadsheet reports.
    SqlSpool& sqlSpool() { return *m_spool; }
    DayFiles& dayFiles() { return *m_dayFiles; }
    // The recording timers: DataToFil (the active window's text-file step
    // and the file archive) and DataToEXCEL (its spreadsheet step); each is
    // off while its step runs.
    QTimer* DataToFil = nullptr;
    QTimer* DataToEXCEL = nullptr;
    void DataToFilTimer();
    void DataToEXCELTimer();
    // The active scheme window's spreadsheet step (the scheme library sets it).
    std::function<void()> LogActiveWindowValuesToExcel;
    // What the active scheme window records (the scheme library sets them):
    // the period of its text-file log in ms (0 or less: none chosen), or -1
    // when it writes no text file; whether it records to a spreadsheet.
    std::function<qint32()> ActiveWindowFileLogInterval;
    std::function<bool()> ActiveWindowRecordsToSheet;
    // The recording timers follow what there is to record and the period
    // chosen: DataToFil takes the active window's text-file period, else the
    // data archiving interval; DataToEXCEL takes ExcelLogInterval. Neither
    // runs outside run mode, with a period of 0 or less, or with nothing to
    // record. Called at run start, after each tick, when another window
    // becomes active and when a recording dialog changed the settings.
    // `runStart`: called by the run-mode start before ProcessMode is on.
    void restartDataToFil(bool runStart = false);
    void restartSpreadsheetTimer(bool runStart = false);
    qint32 dataToFilPeriod() const;
    // Run mode ended: the scheme windows' workbooks are saved (the scheme library sets it).
    std::function<void()> SaveRecordedWorkbooks;
    // "Архивирование данных".
    void ShowDataArchivingDialog();


protected:
    void closeEvent(QCloseEvent* event) override;
    // The automatic start follows the first showing at once; until it is
    // done the menus take no command.
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void statusTick();
    // The clock and the operator (and the start's automatic load).
    void showStatus();
    void showClock();
    // The status tick, and in run mode the OPC and DDE tick, ride the scan
    // timer's tick (run mode, the same period) or their own timers.
    void clockOnScan(bool on);
    void createFirstSchemeWindow();

    void installRunSteps();
    void installAlarmsAndArchive();
    void installMenuActions();
    // After a project load: the alarm window at its stored place, when the
    // project asks for it.
    void showAlarmWindowAfterLoad();

    Runtime* m_runtime = nullptr;
    std::unique_ptr<ScriptEngine> m_scripts;
    std::unique_ptr<ScriptProcedures> m_procedures;
    std::unique_ptr<RunModeSequence> m_runMode;
    std::unique_ptr<SqlSpool> m_spool;
    std::unique_ptr<DayFiles> m_dayFiles;
    std::unique_ptr<SheetReports> m_sheetReports;
    QMdiArea* m_mdi = nullptr;
    QTimer* m_statusTimer = nullptr;
    QTimer* Timer1 = nullptr; // the scan timer
    bool m_clockOnScan = false; // the status tick is made by the scan timer's
    bool m_opcOnScan = false;   // so is ReadOPC_WD's
    QTimer* ReadOPC_WD = nullptr;
    DdePublishSchedule m_ddeSchedule;
    MinuteSecondSchedule m_opcSchedule{30, 10}; // the OPC read of every tenth minute
    QLabel* m_statusPanels[5] = {};
    std::unique_ptr<OperatorAccess> m_operators;
    QString m_loadIniFolder;
    TForm_Zagr* m_formZagr = nullptr;
    TFormAlarm* m_formAlarm = nullptr;
    QPointer<QWidget> m_firstScheme;
    SchemeHooks m_hooks;
    bool m_autoLoadDone = false;
    bool m_terminating = false; // stopped from outside (terminateFromOutside)
    MainMenus* m_menus = nullptr;
};

// The main window, reached from everywhere.
extern TMain* Main;
