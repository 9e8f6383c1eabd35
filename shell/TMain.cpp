#include "TMain.h"
#include "ToolWindows.h"

#include "AlarmWindows.h"
#include "Dde.h"
#include "DayFiles.h"
#include "Alarms.h"
#include "Dialogs.h"
#include "EventJournal.h"
#include "ExceptionLog.h"
#include "FailureWords.h"
#include "KorvexApplication.h"
#include "HistoryArchive.h"
#include "MainMenus.h"
#include "ElementRegistry.h"
#include "FormZagr.h"
#include "Paths.h"
#include "RecordingDialogs.h"
#include "ScanCycle.h"
#include "ScriptDialogs.h"
#include "SheetReports.h"
#include "SqlSpool.h"
#include "StartupSettings.h"
#include "TDialog_regist.h"
#include "TReshetka.h"
#include "TSvva.h"
#include "TextFile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QScopeGuard>
#include <QTimer>
#include <optional>

Q_LOGGING_CATEGORY(lcStartup, "korvex.startup", QtWarningMsg)

TMain* Main = nullptr;

TMain::TMain(QWidget* parent)
    : TMain(SchemeHooks{}, parent)
{
}

TMain::TMain(SchemeHooks hooks, QWidget* parent)
    : QMainWindow(parent)
    , m_hooks(std::move(hooks))
{
    Main = this;
    setObjectName(QStringLiteral("Main"));
    new ToolWindowKeeper(this); // its windows open inside it, Escape closes them
    m_runtime = new Runtime(this);
    m_scripts = std::make_unique<ScriptEngine>(*m_runtime);
    m_procedures = std::make_unique<ScriptProcedures>(*m_scripts, *m_runtime);
    m_procedures->install();
    m_runMode = std::make_unique<RunModeSequence>(*m_runtime);
    m_spool = std::make_unique<SqlSpool>(*m_runtime);
    m_spool->setNameUpdateCounter(&m_runMode->NameUpdateFileCounter);
    m_spool->install(*m_scripts);
    m_dayFiles = std::make_unique<DayFiles>(*m_procedures, *m_runtime, m_spool.get());
    m_dayFiles->RunFullyStarted = [this] { return m_runMode->CsvRunFlag; };
    m_dayFiles->LastDatePicker = [this] { return m_runtime->lastDatePicker.data(); };
    m_dayFiles->install(*m_scripts);
    m_sheetReports = std::make_unique<SheetReports>(*m_procedures);
    m_sheetReports->install(*m_scripts);
    // Faults that the program survives go to the exception log, as the
    // exceptions that reach the message loop do; no message box.
    m_runMode->setErrorReport([this](const QString& step, const QString& message, const QString& className) {
        qCWarning(lcStartup, "run mode step %s: %s", qUtf8Printable(step), qUtf8Printable(message));
        LogException(QStringLiteral("Пуск/останов, шаг %1: %2").arg(step, kvx::afterColon(message)), className);
    });
    m_runtime->scan().ReportException = [this](const QString& message, const QString& className) {
        LogException(message, className);
    };
    m_runtime->OperatorMessage = [this](const QString& text) {
        statusBar()->showMessage(text, 30000);
    };
    m_scripts->setReportHook([this](const ScriptReport& r) {
        qCWarning(lcStartup, "script: %s", qUtf8Printable(r.message));
        statusBar()->showMessage(r.message, 10000);
        LogException(r.message, QStringLiteral("ScriptError"));
    });
    m_runtime->ScriptTimers.setRunner([this](const QString& script, const QString& name) {
        m_scripts->RunScriptList(script, QString(), QStringLiteral("Таймер ") + name);
    });
    m_operators = std::make_unique<OperatorAccess>(*m_runtime);
    m_operators->setLoginForm([this](const QStringList& logins, QString& login, QString& password) {
        TDialog_regist form(this);
        form.Name_User->clear();
        form.Name_User->addItems(logins);
        form.Password_User->clear();
        // The first user is chosen already: the operator types the password.
        if (!logins.isEmpty())
            form.Password_User->setFocus();
        const bool ok = kvx::dialogs().execDialog(form) == QDialog::Accepted;
        if (ok) {
            login = form.Name_User->currentText();
            password = form.Password_User->text();
        }
        form.Password_User->clear();
        return ok;
    });
    m_runtime->setControlCheck([this](bool askLogin) { return CheckControlAllowed(askLogin); });
    m_mdi = new QMdiArea(this);
    setCentralWidget(m_mdi);
    m_menus = new MainMenus(*this, m_mdi);
    for (int i = 0; i < 5; ++i) {
        m_statusPanels[i] = new QLabel(this);
        m_statusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_statusPanels[i]->setMinimumWidth(i == 3 ? 200 : 90);
        statusBar()->addWidget(m_statusPanels[i], i == 3 ? 1 : 0);
    }
    m_statusPanels[4]->setMinimumWidth(200);
    resize(1024, 720);

    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(1000);
    connect(m_statusTimer, &QTimer::timeout, this, &TMain::statusTick);

    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    m_runtime->scan().setTimer(Timer1);
    connect(Timer1, &QTimer::timeout, this, [this] {
        // The clock first: the scan's own pass of the event loop paints it
        // with what the scan changed. The measurement row after the scan,
        // stamped with the time the scan took its values (its files read,
        // its formulas about to be computed; the time it began if it took
        // none): it holds what the scan of its second gave, however long
        // the scan waited for its files.
        const bool onScan = m_clockOnScan;
        const QDateTime scanTime = m_runtime->archive().now();
        if (onScan) {
            showStatus();
            if (m_opcOnScan)
                ReadOPC_WDTimer();
        }
        m_runtime->scan().Timer1Timer();
        if (onScan && m_runtime->ProcessMode) {
            const QDateTime taken = m_runtime->scan().valuesTakenAt();
            m_runtime->archive().MeasurementTick(taken.isValid() && taken >= scanTime ? taken : scanTime);
        }
        if (m_clockOnScan && !Timer1->isActive())
            clockOnScan(false); // run mode ended during the scan
    });

    DataToFil = new QTimer(this);
    DataToFil->setObjectName(QStringLiteral("DataToFil"));
    connect(DataToFil, &QTimer::timeout, this, &TMain::DataToFilTimer);
    DataToEXCEL = new QTimer(this);
    DataToEXCEL->setObjectName(QStringLiteral("DataToEXCEL"));
    connect(DataToEXCEL, &QTimer::timeout, this, &TMain::DataToEXCELTimer);
    // The recording timers serve the active window: another one may record
    // something else, or at another period.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
        if (!m_runtime->ProcessMode)
            return;
        restartDataToFil();
        restartSpreadsheetTimer();
    });

    ReadOPC_WD = new QTimer(this);
    ReadOPC_WD->setInterval(1000);
    connect(ReadOPC_WD, &QTimer::timeout, this, &TMain::ReadOPC_WDTimer);
    kvx::ddeServer().setPokeHandler([this](const QString&, const QString&, const QByteArray& data) {
        korvexPokeData(data);
    });

    m_formZagr = new TForm_Zagr(this);
    installRunSteps();
    installAlarmsAndArchive();
    FormCreate();
    m_statusTimer->start();
}

TMain::~TMain()
{
    // The window area tells of the windows it activates as they end, after
    // this object has ended: nothing of it is asked then.
    if (m_mdi)
        disconnect(m_mdi, nullptr, this, nullptr);
    kvx::ddeServer().setPokeHandler(nullptr);
    m_runtime->archive().setNextJournal(nullptr);
    if (&eventJournal() == &m_runtime->archive())
        setEventJournal(nullptr);
    // What the wiring hangs on the main window (the IEC 104 station, the
    // windows, the servers) reads the runtime as it ends. A parent ends its
    // children in the order they came, the runtime first of all: put last,
    // it ends after every other one, which end in their own order.
    m_runtime->setParent(nullptr);
    m_runtime->setParent(this);
    if (Main == this)
        Main = nullptr;
}

void TMain::LogException(const QString& message, const QString& className)
{
    // The program's handlers ("error_log.log", and the Modbus window's own
    // log) when it runs under its application object; else the main log.
    if (auto* app = kvx::KorvexApplication::instance())
        app->reportException(message, className);
    else
        kvx::appendExceptionLog(QStringLiteral("error_log.log"), message, className);
}

void TMain::ReportFileFailure(const QString& path, const QString& why)
{
    const QString native = QDir::toNativeSeparators(path);
    // A cause that names the file already is not followed by it again.
    const QString text = why.contains(path) || why.contains(native) ? why : why + QStringLiteral(": ") + native;
    statusBar()->showMessage(text, 10000);
    LogException(text, QStringLiteral("EInOutError"));
}

void TMain::FormCreate()
{
    Runtime& rt = *m_runtime;
    rt.DmzThreadMode = true;
    rt.IecObjectsCreated = false;
    rt.EditPasswordDigest.clear();
    rt.ScanPeriod = 1000;
    rt.ProcessStart = QDateTime::currentDateTime();
    rt.StartupFlag = true;
    rt.AdviceCallback = false;
    rt.DataCallback = false;
    rt.FirstWindowUsed = false;
    rt.ScanFree = true;
    rt.ProcessMode = false;
    rt.NewSchemeCounter = 1;
    QFont f = font();
    f.setPointSize(12);
    setFont(f);

    installMenuActions();

    for (const QString& name : ElementRegistry::mainWindowClasses())
        ElementRegistry::instance().registerClass(name);
    rt.ScriptWords = Runtime::defaultScriptWords();
    createFirstSchemeWindow();
}

void TMain::createFirstSchemeWindow()
{
    QWidget* w = nullptr;
    if (m_hooks.createWindow)
        w = m_hooks.createWindow(this, QStringLiteral("Панель 1"));
    if (!w) {
        w = new QWidget;
        w->setWindowTitle(QStringLiteral("Панель 1"));
        w->setObjectName(QStringLiteral("Form1"));
    }
    m_firstScheme = w;
    addSchemeWindow(w)->show();
}

QMdiSubWindow* TMain::addSchemeWindow(QWidget* window)
{
    QMdiSubWindow* sub = m_mdi->addSubWindow(window);
    sub->resize(800, 560);
    // The window's own menu keeps no key of the main menus: its "Close"
    // holds Ctrl+W, the key of "ОРС - просмотр", and two holders of a key
    // run neither.
    if (QMenu* own = sub->systemMenu())
        for (QAction* a : own->actions()) {
            QList<QKeySequence> keys = a->shortcuts();
            keys.removeIf([this](const QKeySequence& k) { return m_menus->ownsKey(k); });
            a->setShortcuts(keys);
        }
    sub->installEventFilter(this); // kept inside the area when first shown
    return sub;
}

QWidget* TMain::activeSchemeWindow() const
{
    if (QMdiSubWindow* s = m_mdi->activeSubWindow())
        return s->widget();
    const auto list = m_mdi->subWindowList(QMdiArea::ActivationHistoryOrder);
    return list.isEmpty() ? nullptr : list.last()->widget();
}

void TMain::statusTick()
{
    showStatus();
    m_runtime->archive().MeasurementTick();
}

void TMain::showStatus()
{
    if (!m_autoLoadDone)
        AutoLoad();
    showClock();
    showOperator();
}

void TMain::clockOnScan(bool on)
{
    m_clockOnScan = on;
    // The OPC and DDE tick of run mode goes with it while run mode lasts.
    m_opcOnScan = on && ReadOPC_WD->isActive() && ReadOPC_WD->interval() == Timer1->interval();
    if (m_opcOnScan)
        ReadOPC_WD->stop();
    if (on) {
        m_statusTimer->stop();
    } else if (!m_terminating) {
        m_statusTimer->start();
        showClock();
    }
}

void TMain::showClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    m_statusPanels[0]->setText(now.toString(QStringLiteral("dd.MM.yyyy")));
    m_statusPanels[1]->setText(now.toString(QStringLiteral("HH:mm:ss")));
}

void TMain::installAlarmsAndArchive()
{
    Runtime& rt = *m_runtime;
    InstallHistoryAndAlarms(rt);
    setEventJournal(&rt.archive());
    rt.archive().setNextJournal(m_spool.get());
    m_spool->ReportFailure = [this](const QString& what, const QString& why) {
        ReportFileFailure(what, QStringLiteral("SQL: ") + why);
    };
    m_dayFiles->ReportFailure = [this](const QString& what, const QString& why) { ReportFileFailure(what, why); };
    rt.scan().ReportWriteFailure = [this](const QString& path, const QString& why) { ReportFileFailure(path, why); };
    rt.scan().ReportReadFailure = [this](const QString& path, const QString& why) { ReportFileFailure(path, why); };
    rt.archive().JournalMessage = [this](const QString& journalName, const QString& text) {
        WriteJournalMessage(journalName, text);
    };
    rt.archive().ReportWriteFailure = [this](const QString& path, const QString& message) {
        ReportFileFailure(path, message);
    };
    m_formAlarm = new TFormAlarm(this);
    m_formAlarm->installEventFilter(this); // its size and place go into the project
    rt.alarms().ShowAlarmLines = [this](const QStringList& lines) { m_formAlarm->setLines(lines); };
    rt.alarms().ReportConditionFailure = [this](const QString& name, const QString& condition, const QString& why) {
        statusBar()->showMessage(QStringLiteral("Аларм %1: условие %2 не вычисляется: %3").arg(name, condition, why),
                                 10000);
    };
    m_menus->setAction(QStringLiteral("AlarmListClick"), [this] { editAlarms(); });
    m_menus->setAction(QStringLiteral("AlarmWindowClick"), [this] { showAlarmWindow(); });
    m_menus->setAction(QStringLiteral("ShowAlarmWindowClick"), [this] { showAlarmWindow(); });
    m_menus->setAction(QStringLiteral("N50Click"), [this] { N50Click(); });
    m_menus->setAction(QStringLiteral("ArchivingClick"), [this] { ShowDataArchivingDialog(); });
    m_menus->setAction(QStringLiteral("N63Click"), [this] { N63Click(); });
}

void TMain::N50Click()
{
    scripts::N50Click(m_runtime->ScriptTimers, *m_scripts, *m_runtime, this);
}

void TMain::N63Click()
{
    scripts::editStartupScript(*m_scripts, *m_runtime, m_runMode->StartupScript, this);
}

void TMain::installMenuActions()
{
    MainMenus& m = *m_menus;
    m.setAction(QStringLiteral("N46Click"), [this] { N46Click(); });
    m.setAction(QStringLiteral("N45Click"), [this] { N45Click(); });
    m.setAction(QStringLiteral("N117Click"), [this] { N117Click(); });
    m.setAction(QStringLiteral("C2Click"), [this] { C2Click(); });
    m.setAction(QStringLiteral("N14Click"), [this] { N14Click(); });
    m.setAction(QStringLiteral("N19Click"), [this] { N19Click(); });
    m.setAction(QStringLiteral("N20Click"), [this] { N20Click(); });
    m.setAction(QStringLiteral("N82Click"), [this] { N20Click(); });
    m.setAction(QStringLiteral("C1Click"), [this] { C1Click(); });
    m.setAction(QStringLiteral("EnvironmentClick"), [this] { ShowEnvironmentSettings(); });
    m.setAction(QStringLiteral("N103Click"), [this] { N103Click(); });
    m.setAction(QStringLiteral("N107Click"), [this] { N107Click(); });
    m.setAction(QStringLiteral("N108Click"), [this] { N108Click(); });
}

void TMain::showAlarmWindow()
{
    m_formAlarm->show();
    m_formAlarm->raise();
    m_formAlarm->activateWindow(); // a tool window gets no keyboard of its own: Escape closes it
}

void TMain::showAlarmWindowAfterLoad()
{
    const AlarmTable& a = m_runtime->alarms();
    if (!a.ShowAlarmWindowAtStart)
        return;
    m_formAlarm->move(a.AlarmWindowLeft, a.AlarmWindowTop);
    if (a.AlarmWindowWidth > 0 && a.AlarmWindowHeight > 0)
        m_formAlarm->resize(a.AlarmWindowWidth, a.AlarmWindowHeight);
    showAlarmWindow();
}

bool TMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* sub = qobject_cast<QMdiSubWindow*>(watched);
        if (sub && sub->mdiArea() == m_mdi) {
            // The area places a new window where it overlaps least, which
            // may be past its right or bottom edge; once placed, it is moved
            // back so that its caption and top left corner are in sight.
            sub->removeEventFilter(this);
            QTimer::singleShot(0, sub, [this, sub] {
                if (sub->isMaximized() || sub->isMinimized())
                    return;
                const QSize area = m_mdi->viewport()->size();
                sub->move(qBound(0, sub->x(), qMax(0, area.width() - sub->width())),
                          qBound(0, sub->y(), qMax(0, area.height() - sub->height())));
            });
        }
    }
    if (watched == m_formAlarm && m_formAlarm->isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        AlarmTable& a = m_runtime->alarms();
        a.AlarmWindowWidth = m_formAlarm->width();
        a.AlarmWindowHeight = m_formAlarm->height();
        a.AlarmWindowLeft = m_formAlarm->x();
        a.AlarmWindowTop = m_formAlarm->y();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMain::editAlarms()
{
    TAlarm_edit_dialog dlg(m_runtime->alarms(), this);
    dlg.exec();
}

void TMain::AutoLoad()
{
    AutoLoadFrom(m_loadIniFolder.isEmpty() ? kvx::executableDir() : m_loadIniFolder);
}

void TMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_autoLoadDone)
        return;
    // A key pressed while the project loads would act on what is not there
    // yet (a save asking for a name, run mode starting under its dialog).
    m_menus->setHeld(true);
    QTimer::singleShot(0, this, [this] {
        if (!m_autoLoadDone)
            AutoLoad();
    });
}

void TMain::AutoLoadFrom(const QString& exeDir)
{
    m_autoLoadDone = true;
    m_menus->setHeld(true);
    const auto release = qScopeGuard([this] { m_menus->setHeld(false); });
    Runtime& rt = *m_runtime;
    m_loadIniFolder = exeDir;
    // The automatic opening happens once: the first status tick does not open the project again.
    m_autoLoadDone = true;
    // Temporary files of saves that were cut short (load.ini, settings) go.
    kvx::removeLeftTemporaryFiles(exeDir);
    const QString iniPath = QDir(exeDir).filePath(QStringLiteral("load.ini"));
    kvx::removeLeftTemporaryFilesOfLinkTarget(iniPath);
    const LoadIniSettings s = readLoadIni(iniPath);
    if (!s.error.isEmpty())
        qCWarning(lcStartup, "load.ini: %s", qUtf8Printable(s.error));
    rt.Avtozapusk = s.Avtozapusk;
    rt.AdviceCallback = s.AdviceCallback;
    rt.DataCallback = s.DataCallback;
    rt.ReadSynchronously = s.ReadSynchronously;
    rt.OPCUpdateRate = s.OPCUpdateRate;
    rt.RashirenLog = s.RashirenLog;
    rt.CanArch = s.CanArch;
    qCInfo(lcStartup, "load.ini %s: Avtozapusk=%d Load=%s", s.fileFound ? "read" : "missing", s.Avtozapusk ? 1 : 0,
           qUtf8Printable(s.Load));

    // The automatic start waits for nobody: what the opening and the start
    // have to tell the operator is shown once run mode is on.
    std::optional<kvx::HeldMessages> held;
    if (rt.Avtozapusk)
        held.emplace();

    const QString path = resolveLoadPath(s.Load, exeDir);
    QString opened;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        const QString ext = QFileInfo(path).suffix().toLower();
        QString error;
        if (ext == QLatin1String("shm")) {
            if (!m_hooks.openScheme) {
                kvx::dialogs().messageBox(QStringLiteral("Схему %1 открыть нельзя: чтение файлов схем недоступно").arg(path),
                                          QStringLiteral("Korvex"), kvx::MsgIcon::Warning, kvx::MbOk);
            } else if (m_hooks.openScheme(this, path)) {
                opened = path;
            }
        } else if (ext == QLatin1String("vxp")) {
            m_formZagr->showPainted();
            hide();
            if (LoadProjectFile(path))
                opened = path;
            m_formZagr->hide();
            show();
            // The project's windows share the main window's area side by
            // side, each whole in sight, as the operator expects at start.
            if (!opened.isEmpty())
                m_mdi->tileSubWindows();
        }
    } else if (!s.Load.isEmpty()) {
        const QString missing = path.isEmpty() ? s.Load : QDir::toNativeSeparators(path);
        qCWarning(lcStartup, "Load names a missing file: %s", qUtf8Printable(missing));
        kvx::dialogs().messageBox(QStringLiteral("Не найден файл %1, названный в load.ini").arg(missing),
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Warning, kvx::MbOk);
    }
    qCInfo(lcStartup, "opened: %s", qUtf8Printable(opened.isEmpty() ? QStringLiteral("(nothing)") : opened));

    if (rt.Avtozapusk) {
        N19Click();
        rt.ProcessMode = true;
    }
    if (held) {
        const QList<kvx::HeldMessages::Message> messages = held->stopHolding();
        if (!messages.isEmpty())
            QTimer::singleShot(0, this, [messages] { kvx::HeldMessages::showHeld(messages); });
    }
}

void TMain::N45Click()
{
    if (m_hooks.saveProject)
        m_hooks.saveProject(this);
}

void TMain::N117Click()
{
    // The save asks for a name; a save that did not happen keeps the old one.
    const QString before = m_runtime->ProjectFileName;
    m_runtime->ProjectFileName.clear();
    N45Click();
    if (m_runtime->ProjectFileName.isEmpty())
        m_runtime->ProjectFileName = before;
}

void TMain::N46Click()
{
    if (m_runtime->ProcessMode)
        return;
    const QString folder = m_runtime->ProjectPath.isEmpty() ? QString() : QFileInfo(m_runtime->ProjectPath).absolutePath();
    const QString path = kvx::dialogs().openFileName(QString(), folder, QStringLiteral("Korvex-проект *.vxp (*.vxp)"));
    if (path.isEmpty())
        return;
    LoadProjectFile(path);
}

bool TMain::LoadProject()
{
    return LoadProjectFile(m_runtime->ProjectPath);
}

bool TMain::LoadProjectFile(const QString& path)
{
    // A tool chosen before the load would place itself on the new schemes.
    m_runtime->PendingToolCode = 0;
    m_runtime->PendingToolOrientation = 0;
    if (!m_hooks.loadProject) {
        kvx::dialogs().messageBox(QStringLiteral("Проект %1 открыть нельзя: чтение файлов проектов недоступно").arg(path),
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    QString message;
    const bool ok = m_hooks.loadProject(this, path, &message);
    if (!message.isEmpty())
        kvx::dialogs().messageBox(message, QStringLiteral("Korvex"), ok ? kvx::MsgIcon::Warning : kvx::MsgIcon::Error,
                                  kvx::MbOk);
    if (ok)
        showAlarmWindowAfterLoad();
    return ok;
}

namespace {
const QString SystemFileFilter = QStringLiteral("Схема всей системы (*.SRE)");
}

void TMain::C2Click()
{
    Runtime& rt = *m_runtime;
    if (rt.SystemFileSaveName.isEmpty()) {
        const QString name = kvx::dialogs().saveFileName(QString(), QString(), SystemFileFilter);
        if (name.isEmpty())
            return;
        rt.SystemFileSaveName = name;
    }
    SaveSystemFile();
}

void TMain::N14Click()
{
    // The variable table is replaced: never while run mode works on it.
    if (m_runtime->ProcessMode)
        return;
    const QString name = kvx::dialogs().openFileName(QString(), QString(), SystemFileFilter);
    if (name.isEmpty())
        return;
    m_runtime->SystemFileOpenName = name;
    LoadSystemFile();
}

void TMain::SRE1Click()
{
    N14Click();
}

bool TMain::SaveSystemFile()
{
    Runtime& rt = *m_runtime;
    if (!rt.SystemFileSaveName.endsWith(QLatin1String(".sre")))
        rt.SystemFileSaveName += QStringLiteral(".sre");
    QString message;
    const bool ok = m_hooks.saveSystemFile && m_hooks.saveSystemFile(this, rt.SystemFileSaveName, &message);
    if (!ok)
        kvx::dialogs().messageBox(message.isEmpty() ? QStringLiteral("Запись в одном файле недоступна") : message,
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Error, kvx::MbOk);
    return ok;
}

bool TMain::LoadSystemFile()
{
    QString message;
    const bool ok = m_hooks.loadSystemFile && m_hooks.loadSystemFile(this, m_runtime->SystemFileOpenName, &message);
    if (!ok && message.isEmpty())
        message = QStringLiteral("Чтение из одного файла недоступно");
    if (!message.isEmpty())
        kvx::dialogs().messageBox(message, QStringLiteral("Korvex"), ok ? kvx::MsgIcon::Warning : kvx::MsgIcon::Error,
                                  kvx::MbOk);
    return ok;
}

void TMain::installRunSteps()
{
    RunModeSequence& rm = *m_runMode;
    rm.setAction(QStringLiteral("StatusBarAndRepaint"), [this] {
        statusBar()->setPalette(QPalette());
        statusBar()->setAutoFillBackground(false);
        if (QWidget* w = activeSchemeWindow())
            w->update();
    });
    rm.setAction(QStringLiteral("ProcessModeOn"), [this] {
        setWindowTitle(QStringLiteral("Korvex - Процесс"));
    });
    rm.setAction(QStringLiteral("RunMenusAndOpcTimer"), [this] {
        m_ddeSchedule.reset();
        m_opcSchedule.reset();
        ReadOPC_WD->start();
        m_menus->showBar(MainMenus::MenuProcess);
    });
    rm.setAction(QStringLiteral("EditMenusAndOpcTimer"), [this] {
        ReadOPC_WD->stop();
        m_opcOnScan = false;
        m_menus->showBar(MainMenus::MainMenuNew);
    });
    rm.setAction(QStringLiteral("EnableScriptTimers"), [this] { m_runtime->ScriptTimers.setEnabled(true); });
    rm.setAction(QStringLiteral("DisableScriptTimers"), [this] { m_runtime->ScriptTimers.setEnabled(false); });
    rm.setAction(QStringLiteral("StartupScript"), [this] {
        m_scripts->resetReports();
        m_scripts->RunScriptList(m_runMode->StartupScript, QString(), QStringLiteral("Стартовый скрипт"));
    });
    rm.setAction(QStringLiteral("RepaintSchemes"), [this] {
        for (QMdiSubWindow* sub : m_mdi->subWindowList())
            if (sub->widget())
                sub->widget()->update();
    });
    rm.setAction(QStringLiteral("StartScanTimer"), [this] {
        if (m_runtime->ScanPeriod > 500)
            Timer1->setInterval(m_runtime->ScanPeriod);
        Timer1->start();
        // The status bar's clock ticks with the scan from now on, from the
        // scan's own tick: one wake-up and one repaint of the window a
        // second where there were two, however long a scan takes. Shown at
        // once, it misses no second.
        if (Timer1->interval() == m_statusTimer->interval()) {
            clockOnScan(true);
            showClock();
        }
        qCInfo(lcStartup, "run mode");
    });
    // Step 9 comes before ProcessMode is set (step 10).
    rm.setAction(QStringLiteral("StartSpreadsheetTimer"), [this] { restartSpreadsheetTimer(true); });
    rm.setAction(QStringLiteral("PrepareArchiveList"), [this] { m_dayFiles->PrepareArchiveList(); });
    rm.setAction(QStringLiteral("StartDataToFil"), [this] { restartDataToFil(true); });
    rm.setAction(QStringLiteral("ProcessModeOff"), [this] {
        DataToFil->stop();
        DataToEXCEL->stop();
        if (SaveRecordedWorkbooks)
            SaveRecordedWorkbooks();
        QPalette pal = statusBar()->palette();
        pal.setColor(QPalette::Window, Qt::yellow);
        statusBar()->setPalette(pal);
        statusBar()->setAutoFillBackground(true);
        Timer1->stop();
        if (m_clockOnScan)
            clockOnScan(false);
        setWindowTitle(QStringLiteral("Korvex - Редактирование процесса"));
        qCInfo(lcStartup, "edit mode");
    });
}

namespace {

// A recording timer runs in run mode only, with a period above 0 and
// something to record; otherwise it stands still (a period of 0 or less
// never fires, as it never did).
void runOrStop(QTimer* timer, bool run, qint32 periodMs)
{
    if (!run || periodMs <= 0) {
        timer->stop();
        return;
    }
    if (timer->interval() != periodMs || !timer->isActive())
        timer->start(periodMs);
}

} // namespace

qint32 TMain::dataToFilPeriod() const
{
    const qint32 window = ActiveWindowFileLogInterval ? ActiveWindowFileLogInterval() : -1;
    return window > 0 ? window : m_runtime->DataToFilInterval;
}

void TMain::restartDataToFil(bool runStart)
{
    const bool windowRecords = ActiveWindowFileLogInterval && ActiveWindowFileLogInterval() >= 0;
    const bool work = windowRecords || !m_runtime->ArchiveToFileList.isEmpty();
    runOrStop(DataToFil, (runStart || m_runtime->ProcessMode) && work, dataToFilPeriod());
}

void TMain::restartSpreadsheetTimer(bool runStart)
{
    const bool work = ActiveWindowRecordsToSheet && ActiveWindowRecordsToSheet();
    runOrStop(DataToEXCEL, (runStart || m_runtime->ProcessMode) && work, m_runtime->ExcelLogInterval);
}

void TMain::DataToFilTimer()
{
    DataToFil->stop();
    m_dayFiles->DataToFilTimer();
    restartDataToFil();
}

void TMain::DataToEXCELTimer()
{
    DataToEXCEL->stop();
    if (LogActiveWindowValuesToExcel)
        LogActiveWindowValuesToExcel();
    restartSpreadsheetTimer();
}

void TMain::ShowDataArchivingDialog()
{
    if (::ShowDataArchivingDialog(*m_runtime, this) && m_runtime->ProcessMode) {
        m_dayFiles->PrepareArchiveList();
        restartDataToFil();
    }
}

void TMain::ReadOPC_WDTimer()
{
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    // A tick that jumps second 30 of the tenth minute still reads, once.
    const bool opcDue = m_opcSchedule.due(now);
    if (OpcReadSync && (m_runtime->ReadSynchronously || opcDue))
        OpcReadSync();
    if (m_ddeSchedule.due(now))
        PublishDdeValues();
}

void TMain::PublishDdeValues()
{
    QList<QList<DrawnElementState>> windows;
    if (ISchemeWindows* w = m_runtime->schemeWindows())
        windows = w->drawnElementsByWindow();
    const QString service = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    kvx::ddeServer().setItemLines(service, QLatin1String(DdeTopic), QLatin1String(DdeItem),
                                  BuildDdeItemLines(m_runtime->vars(), windows));
}

void TMain::korvexPokeData(const QByteArray& data)
{
    qCDebug(lcStartup, "DDE poke of %d bytes ignored", int(data.size()));
}

void TMain::N19Click()
{
    m_runMode->N19Click();
}

void TMain::N20Click()
{
    m_runMode->N20Click();
}

namespace {
// The dialogs of a program that is being stopped from outside: nobody is
// there to answer, so every question is cancelled at once. Each one is
// logged: nobody saw it, and its text may name what was not done.
class NoAnswerDialogs : public kvx::IUserDialogs {
public:
    std::function<void(const QString&)> log;
    int messageBox(const QString& text, const QString&, kvx::MsgIcon, int) override
    {
        note(text);
        return kvx::MbCancel;
    }
    bool inputQuery(const QString& caption, const QString&, QString&) override { return note(caption); }
    bool passwordQuery(const QString& caption, const QString&, QString&) override { return note(caption); }
    QString openFileName(const QString& caption, const QString&, const QString&) override
    {
        note(caption.isEmpty() ? QStringLiteral("выбор файла") : caption);
        return QString();
    }
    QString saveFileName(const QString& caption, const QString&, const QString&) override
    {
        note(caption.isEmpty() ? QStringLiteral("выбор файла") : caption);
        return QString();
    }
    int execDialog(QDialog& d) override
    {
        note(d.windowTitle());
        return QDialog::Rejected;
    }

private:
    bool note(const QString& question)
    {
        if (log)
            log(question);
        return false;
    }
};
} // namespace

void TMain::terminateFromOutside(const QString& cause)
{
    static NoAnswerDialogs noAnswer;
    noAnswer.log = [self = QPointer<TMain>(this), cause](const QString& question) {
        if (self)
            self->LogException(
                QStringLiteral("%1: вопрос после остановки оставлен без ответа (Отмена): %2").arg(cause, question),
                QStringLiteral("UnansweredQuestion"));
    };
    kvx::setDialogs(&noAnswer);
    m_terminating = true;
    m_runtime->Closing = true;
    // A message box may be waiting for an answer in a nested loop: dismiss it.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    if (m_runtime->ProcessMode)
        N20Click();
    m_statusTimer->stop();
    Timer1->stop();
    if (m_hooks.unsavedSchemes)
        for (const QString& scheme : m_hooks.unsavedSchemes(this))
            LogException(QStringLiteral("%1: программа остановлена, изменения схемы %2 не сохранены").arg(cause, scheme),
                         QStringLiteral("UnsavedScheme"));
    if (m_hooks.unsavedProject) {
        const QString project = m_hooks.unsavedProject(this);
        if (!project.isEmpty())
            LogException(QStringLiteral("%1: программа остановлена, изменения проекта %2 не сохранены").arg(cause, project),
                         QStringLiteral("UnsavedProject"));
    }
}

void TMain::closeEvent(QCloseEvent* event)
{
    Runtime& rt = *m_runtime;
    if (m_terminating) {
        event->accept(); // stopped from outside: nobody is asked
        return;
    }
    // Unsaved schemes and the unsaved project are asked about before
    // anything is done; Cancel keeps the program as it was. In run mode the
    // questions follow "Вы действительно хотите выйти?", and the answers are
    // carried out once run mode has ended. A write that fails keeps the
    // program open (in edit mode then) with the failure told.
    if (rt.ProcessMode) {
        const int answer = kvx::dialogs().messageBox(QStringLiteral("Вы действительно хотите выйти? "), windowTitle(),
                                                     kvx::MsgIcon::Information, kvx::MbYes | kvx::MbNo | kvx::MbCancel);
        if (answer != kvx::MbYes) {
            event->ignore();
            return;
        }
    }
    std::function<bool()> save;
    if (m_hooks.askBeforeClose && !m_hooks.askBeforeClose(this, &save)) {
        event->ignore();
        return;
    }
    if (rt.ProcessMode) {
        rt.Closing = true;
        N20Click();
    }
    if (save && !save()) {
        event->ignore();
        return;
    }
    event->accept();
}

QLabel* TMain::statusPanel(int index) const
{
    return index >= 0 && index < 5 ? m_statusPanels[index] : nullptr;
}

void TMain::showOperator()
{
    const QString& op = m_runtime->CurrentOperator;
    m_statusPanels[4]->setText(op.isEmpty() ? QString() : QStringLiteral("Оператор: ") + op);
}

bool TMain::LogInOperator()
{
    const bool ok = m_operators->LogInOperator();
    showOperator();
    return ok;
}

bool TMain::CheckControlAllowed(bool askLogin)
{
    const bool allowed = m_operators->CheckControlAllowed(askLogin);
    showOperator();
    return allowed;
}

void TMain::N103Click()
{
    m_operators->N103Click();
}

void TMain::N107Click()
{
    LogInOperator();
}

void TMain::N108Click()
{
    m_operators->N108Click();
    showOperator();
}

QString TMain::loadIniPath() const
{
    return QDir(m_loadIniFolder.isEmpty() ? kvx::executableDir() : m_loadIniFolder).filePath(QStringLiteral("load.ini"));
}

void TMain::ShowEnvironmentSettings()
{
    Runtime& rt = *m_runtime;
    const QString iniPath = loadIniPath();
    const EnvironmentSettings current = readEnvironmentSettings(rt, iniPath);
    if (!current.ini.error.isEmpty())
        qCWarning(lcStartup, "load.ini: %s", qUtf8Printable(current.ini.error));
    std::optional<SchemeGrid> grid;
    if (m_hooks.activePage)
        if (const auto page = m_hooks.activePage(this))
            grid = SchemeGrid{page->gridStep, page->gridColour};
    TReshetka dialog(rt, this);
    dialog.fill(current, grid);
    dialog.setApply([this, iniPath](const EnvironmentSettings& s, const std::optional<SchemeGrid>& g) {
        if (g && m_hooks.setActiveGrid)
            m_hooks.setActiveGrid(this, g->step, g->colour);
        QString error;
        if (!applyEnvironmentSettings(*m_runtime, s, iniPath, &error)) {
            qCWarning(lcStartup, "load.ini not written: %s", qUtf8Printable(error));
            kvx::dialogs().messageBox(QStringLiteral("Настройки запуска не записаны в %1: %2")
                                          .arg(QDir::toNativeSeparators(iniPath), kvx::afterColon(error)),
                                      QStringLiteral("Параметры окружения"), kvx::MsgIcon::Error, kvx::MbOk);
        }
    });
    kvx::dialogs().execDialog(dialog);
}

void TMain::C1Click()
{
    const auto page = m_hooks.activePage ? m_hooks.activePage(this) : std::nullopt;
    if (!page || !m_hooks.setActivePageProperties)
        return;
    TSvva dialog(this);
    dialog.fill(page->schemeName, page->schemeKind);
    if (kvx::dialogs().execDialog(dialog) != QDialog::Accepted)
        return;
    const QString refusal = TSvva::nameRefusal(dialog.schemeName());
    if (!refusal.isEmpty()) {
        kvx::dialogs().messageBox(refusal, dialog.windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    m_hooks.setActivePageProperties(this, dialog.schemeName(), dialog.schemeKind());
}
