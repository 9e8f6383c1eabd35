// The environment settings dialog, the page properties and the log-in form,
// run offscreen in the main window as the program builds it: the forms are
// filled and confirmed through the scripted dialogs.
#include "KorvexWiring.h"

#include "ChangePipeline.h"
#include "ComponentFactory.h"
#include "Dialogs.h"
#include "ScanCycle.h"
#include "SchemeControls.h"
#include "TDialog_regist.h"
#include "TForm1.h"
#include "TReshetka.h"
#include "TSvva.h"
#include "TestPaths.h"
#include "TimageVS.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Returns "<missing>" for a file that cannot be opened, so the failure output shows that case
// plainly.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Golden files kept in the source tree.
QByteArray fixture(const char* name)
{
    return readBytes(korvexSourceDir() + QStringLiteral("/tests/core/data/load_ini/") + QLatin1String(name));
}

// Replaces the file with exactly the bytes given.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Members are built in declaration order, so rt binds to the runtime of the main window built just
// above it, and ini is a path in the temporary folder.
struct SettingsDialog : ::testing::Test {
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    Runtime& rt = main->runtime();
    QString ini = dir.filePath(QStringLiteral("load.ini"));

    // load.ini is read from and written to the temporary folder.
    void SetUp() override { main->setLoadIniFolder(dir.path()); }
    TForm1* scheme() const { return qobject_cast<TForm1*>(main->firstSchemeWindow()); }
    // Opens the dialog; `operate` fills it and presses its buttons.
    void open(std::function<void(TReshetka&)> operate)
    {
        // The single answer runs operate on the dialog while it is shown and returns whatever
        // result the pressed button gave it.
        dialogs.fake.dialogAnswers = {[operate](QDialog& d) {
            auto* r = dynamic_cast<TReshetka*>(&d);
            EXPECT_NE(r, nullptr);
            if (r)
                operate(*r);
            return d.result();
        }};
        main->ShowEnvironmentSettings();
        // The answer was used, so the dialog was shown exactly once.
        EXPECT_TRUE(dialogs.fake.dialogAnswers.isEmpty());
    }
    // Counts the messages asked whose text contains part.
    int messages(const QString& part) const
    {
        int n = 0;
        for (const auto& q : dialogs.fake.asked)
            n += q.text.contains(part);
        return n;
    }
};

// The start-up settings of the golden files.
void fillStartup(TReshetka& r)
{
    // These start-up values are the ones written.ini and other_written.ini expect.
    r.Edit1->setText(QStringLiteral("Схемы\\Главная.shm"));
    r.CheckBox1->setChecked(true);
    r.ReadSynchronously->setChecked(true);
    r.OPCUpdRt->setValue(250);
    r.LogLog->setChecked(true);
    r.CreateSQL->setChecked(true);
}

} // namespace

TEST_F(SettingsDialog, OkWritesLoadIniAndAppliesEverything)
{
    // CanArch starts false and must stay so: the scripts' spool is taken only at the next start.
    rt.CanArch = false;
    // The grid step of 40 is what the grid spin box must show when the dialog opens.
    scheme()->model().gridStep = 40;
    // The colour the fake picker returns when SpeedButton1 asks for one.
    dialogs.fake.colorAnswers = {0x00332211};
    open([](TReshetka& r) {
        // No "load.ini": the defaults.
        EXPECT_TRUE(r.DataCallback->isChecked());
        EXPECT_FALSE(r.AdviceCallback->isChecked());
        EXPECT_EQ(r.OPCUpdRt->value(), 500);
        EXPECT_TRUE(r.SpinEdit1->isEnabled());
        EXPECT_EQ(r.SpinEdit1->value(), 40);
        fillStartup(r);
        r.SpinEdit1->setValue(25);
        r.SpeedButton1->click();
        r.UseWebServer->setChecked(true);
        r.SE_Port_WebServ->setValue(8081);
        r.UseDmz->setChecked(true);
        r.DmzSlave->setChecked(true);
        r.DmzPort->setValue(30001);
        r.ForbidControl->setChecked(true);
        r.OKBtn->click();
    });
    // The whole file is compared byte for byte with the golden one.
    EXPECT_EQ(readBytes(ini), fixture("written.ini"));
    EXPECT_TRUE(rt.pipeline().CreateSQL_Files) << "the change operation's spool follows at once";
    EXPECT_FALSE(rt.CanArch) << "the scripts' spool follows at the next start";
    EXPECT_TRUE(rt.RashirenLog);
    EXPECT_TRUE(rt.ReadSynchronously);
    EXPECT_EQ(rt.OPCUpdateRate, 250);
    EXPECT_EQ(scheme()->model().gridStep, 25);
    EXPECT_EQ(scheme()->model().gridColour, 0x00332211);
    EXPECT_TRUE(rt.UseWebServer);
    EXPECT_EQ(rt.WebServerPort, 8081);
    EXPECT_TRUE(rt.pipeline().UseDmz);
    EXPECT_EQ(rt.pipeline().DmzMode, 1);
    EXPECT_EQ(rt.pipeline().DmzPort, 30001);
    EXPECT_TRUE(rt.ForbidControlWithoutLogin);
}

TEST_F(SettingsDialog, OkKeepsWhatElseTheFileHoldsAndCancelTouchesNothing)
{
    // other.ini holds settings and keys of its own. The dialog reads its start-up name and
    // auto-start flag from it.
    writeBytes(ini, fixture("other.ini"));
    const qint32 colour = scheme()->model().gridColour;

    // Cancel, also after a colour was chosen.
    dialogs.fake.colorAnswers = {0x00010203};
    // Edits, a chosen colour and the web server switch are all dropped by Cancel: file, grid
    // colour and runtime stay as they were.
    open([](TReshetka& r) {
        EXPECT_FALSE(r.CheckBox1->isChecked());
        EXPECT_EQ(r.Edit1->text(), QStringLiteral("old.vxp"));
        fillStartup(r);
        r.SpeedButton1->click();
        r.UseWebServer->setChecked(true);
        r.CancelBtn->click();
    });
    EXPECT_EQ(readBytes(ini), fixture("other.ini"));
    EXPECT_EQ(scheme()->model().gridColour, colour);
    EXPECT_FALSE(rt.pipeline().CreateSQL_Files);
    EXPECT_FALSE(rt.UseWebServer);

    // OK then writes this dialog's keys while keeping the file's other contents, as
    // other_written.ini expects.
    open([](TReshetka& r) {
        fillStartup(r);
        r.OKBtn->click();
    });
    EXPECT_EQ(readBytes(ini), fixture("other_written.ini"));
}

TEST_F(SettingsDialog, DamagedOrUnreadableLoadIni)
{
    // Damaged: the keys read as their defaults; OK writes its own keys and
    // keeps the rest.
    const QByteArray damaged("\xFF\xFE[Autorun\r\nAvtozapusk=maybe\r\n[OPC]\r\nOPCUpdateRate=fast\r\nkeep=\x01\r\n");
    // Values that are neither numbers nor flags, after a broken section header, read as their
    // defaults.
    writeBytes(ini, damaged);
    open([](TReshetka& r) {
        EXPECT_FALSE(r.CheckBox1->isChecked());
        EXPECT_EQ(r.OPCUpdRt->value(), 500);
        EXPECT_TRUE(r.DataCallback->isChecked());
        r.OKBtn->click();
    });
    const QByteArray written = readBytes(ini);
    // The damaged opening lines are kept as they were. OPCUpdateRate is rewritten in place ahead
    // of keep, and a well-formed [Autorun] section with its keys appears as well.
    EXPECT_TRUE(written.startsWith("\xFF\xFE[Autorun\r\nAvtozapusk=maybe\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("OPCUpdateRate=500\r\nkeep=\x01\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("[Autorun]\r\nLoad=\r\nAvtozapusk=0\r\n")) << written.toStdString();

    // Unreadable: not replaced (its lines would be lost); the operator is
    // told, the other settings are taken.
    QFile::remove(ini);
    // A folder in the file's place makes load.ini impossible to open as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("load.ini")));
    dialogs.fake.asked.clear();
    open([](TReshetka& r) {
        r.CreateSQL->setChecked(true);
        r.OKBtn->click();
    });
    // One message, the other settings still applied, and the folder left as it was.
    EXPECT_EQ(messages(QStringLiteral("Настройки запуска не записаны")), 1);
    EXPECT_TRUE(rt.pipeline().CreateSQL_Files);
    EXPECT_TRUE(QFileInfo(ini).isDir());
}

TEST_F(SettingsDialog, BadPortsHostsAndTooManyUsersKeepTheDialogOpen)
{
    // A proper digest put in every user row of the last case.
    const QString d = PasswordDigest(QStringLiteral("x"));
    struct Case { std::function<void(TReshetka&)> spoil; QString message; };
    // Each case spoils one thing: web port 0, DMZ port 66000, a host with an octet above 255, or
    // one row more than UserSlots.
    const Case cases[] = {
        {[](TReshetka& r) { r.UseWebServer->setChecked(true); r.SE_Port_WebServ->setValue(0); }, QStringLiteral("Порт Web-сервера")},
        {[](TReshetka& r) { r.UseDmz->setChecked(true); r.DmzPort->setValue(66000); }, QStringLiteral("TCP порт")},
        {[](TReshetka& r) { r.UseDmz->setChecked(true); r.DmzMaster->setChecked(true); r.DmzHost->setText(QStringLiteral("10.0.0.300")); },
         QStringLiteral("ведомого")},
        {[d](TReshetka& r) {
             r.StringGrid1->setRowCount(UserSlots + 1);
             for (int i = 0; i <= UserSlots; ++i) {
                 r.StringGrid1->setItem(i, 0, new QTableWidgetItem(QStringLiteral("u%1").arg(i)));
                 r.StringGrid1->setItem(i, 3, new QTableWidgetItem(d));
             }
         },
         QStringLiteral("не больше 70")},
    };
    for (const Case& c : cases) {
        dialogs.fake.asked.clear();
        bool stayedOpen = false;
        open([&](TReshetka& r) {
            r.CreateSQL->setChecked(true);
            c.spoil(r);
            r.OKBtn->click();
            // OK with a bad field leaves the dialog not accepted; Cancel then closes it.
            stayedOpen = r.result() != QDialog::Accepted;
            r.CancelBtn->click();
        });
        EXPECT_TRUE(stayedOpen) << c.message.toStdString();
        EXPECT_EQ(messages(c.message), 1) << c.message.toStdString();
        // Neither load.ini nor any runtime setting, users included, is applied while the dialog
        // was refused.
        EXPECT_FALSE(QFile::exists(ini)) << "nothing applied";
        EXPECT_FALSE(rt.pipeline().CreateSQL_Files);
        EXPECT_EQ(rt.UserCount, 0);
    }
    // Mended in the open dialog, OK takes it.
    open([](TReshetka& r) {
        // The first OK is refused for the bad host; after the host is mended, the second OK in the
        // same dialog is taken.
        r.UseDmz->setChecked(true);
        r.DmzMaster->setChecked(true);
        r.DmzHost->setText(QStringLiteral("10.0.0.300"));
        r.OKBtn->click();
        EXPECT_NE(r.result(), QDialog::Accepted);
        r.DmzHost->setText(QStringLiteral("dmz-receiver.plant"));
        r.OKBtn->click();
    });
    EXPECT_EQ(rt.pipeline().DmzHost, QStringLiteral("dmz-receiver.plant"));
    EXPECT_TRUE(QFile::exists(ini));
}

TEST_F(SettingsDialog, UsersPageHoldsDigestsOnly)
{
    // The second user's stored value is plain text, not a digest, so the page has to mark it.
    main->operators().setUsers({TUsers{QStringLiteral("ivanov"), PasswordDigest(QStringLiteral("1")),
                                       QStringLiteral("Иванов И. И."), QStringLiteral("Диспетчер"), 5},
                                TUsers{QStringLiteral("old"), QStringLiteral("secret"), {}, {}, 0}});
    open([this](TReshetka& r) {
        QTableWidget* g = r.StringGrid1;
        ASSERT_EQ(g->rowCount(), 2);
        EXPECT_EQ(g->item(0, 2)->text(), QStringLiteral("Диспетчер"));
        // A stored digest that is no digest is marked.
        EXPECT_EQ(g->item(0, 3)->background().style(), Qt::NoBrush);
        EXPECT_NE(g->item(1, 3)->background().style(), Qt::NoBrush);
        EXPECT_FALSE(g->item(1, 3)->toolTip().isEmpty());
        EXPECT_FALSE(g->item(1, 3)->flags().testFlag(Qt::ItemIsEditable));

        // No row selected: the operator is told.
        g->clearSelection();
        r.ChangePassword->click();
        EXPECT_EQ(messages(QStringLiteral("Выделите пользователя в таблице!!!")), 1);

        // The button: a new password, typed twice.
        g->selectRow(1);
        // Each password is asked twice; both answers must match.
        dialogs.fake.inputAnswers = {QStringLiteral("новый"), QStringLiteral("новый")};
        r.ChangePassword->click();
        EXPECT_EQ(g->item(1, 3)->text(), PasswordDigest(QStringLiteral("новый")));
        EXPECT_EQ(g->item(1, 3)->background().style(), Qt::NoBrush);

        // Typing into the password column asks for the password instead.
        r.AddUser->click();
        ASSERT_EQ(g->rowCount(), 3);
        g->item(2, 0)->setText(QStringLiteral("petrov"));
        g->setCurrentCell(2, 3);
        dialogs.fake.inputAnswers = {QStringLiteral("п1"), QStringLiteral("п1")};
        // A key typed into the password column opens the two password prompts instead of editing
        // the cell. One prompt names the row's login, and the last asks for the repeat.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(g, &key);
        EXPECT_EQ(g->item(2, 3)->text(), PasswordDigest(QStringLiteral("п1")));
        EXPECT_EQ(dialogs.fake.asked.last().text, QStringLiteral("Повторите пароль"));
        bool promptNamesTheUser = false;
        for (const auto& q : dialogs.fake.asked)
            promptNamesTheUser |= q.text == QStringLiteral("пароль пользователя petrov");
        EXPECT_TRUE(promptNamesTheUser);

        // A row without a password and a row without a login are dropped.
        r.AddUser->click();
        // Row 3 has a login but no password, and row 4 a password but no login; both are dropped
        // on OK.
        g->item(3, 0)->setText(QStringLiteral("nopassword"));
        r.AddUser->click();
        g->setItem(4, 3, new QTableWidgetItem(PasswordDigest(QStringLiteral("z"))));
        // The first row goes.
        g->selectRow(0);
        r.DeleteUser->click();
        EXPECT_EQ(g->rowCount(), 4);
        r.OKBtn->click();
    });
    // Only old and petrov are kept, at indices 1 and 2.
    ASSERT_EQ(rt.UserCount, 2);
    EXPECT_EQ(rt.Users[1].Login, QStringLiteral("old"));
    EXPECT_EQ(rt.Users[1].Digest, PasswordDigest(QStringLiteral("новый")));
    EXPECT_EQ(rt.Users[2].Login, QStringLiteral("petrov"));
    EXPECT_EQ(rt.Users[2].Digest, PasswordDigest(QStringLiteral("п1")));
}

TEST_F(SettingsDialog, EveryVariableBecomesADmzVariableOnlyAfterYes)
{
    // One variable of each type, to show that all of them are converted.
    for (quint8 type : {VarType::Constant, VarType::Opc, VarType::ModbusDevice}) {
        Tx2 v;
        v.Perem = QStringLiteral("V%1").arg(type);
        v.slot = type;
        rt.vars().add(v);
    }
    // No leaves every variable's type as it was. Yes turns every one into DMZ, and the later
    // Cancel does not undo it.
    for (int answer : {kvx::MbNo, kvx::MbYes}) {
        dialogs.fake.messageAnswers = {answer};
        open([](TReshetka& r) {
            r.Button1->click();
            r.CancelBtn->click();
        });
        for (int i = 1; i <= rt.vars().count(); ++i)
            EXPECT_EQ(rt.vars().at(i).slot == VarType::Dmz, answer == kvx::MbYes) << i;
    }
    EXPECT_EQ(messages(QStringLiteral("все переменные станут DMZ")), 2);
}

TEST_F(SettingsDialog, PageProperties)
{
    // Kind 0 is shown as RunTimeScheme checked. Cancel on the first pass keeps it so for the
    // second.
    scheme()->model().schemeName = QStringLiteral("Панель 1");
    scheme()->model().schemeKind = 0;
    for (bool accept : {false, true}) {
        dialogs.fake.dialogAnswers = {[accept](QDialog& d) {
            auto& s = dynamic_cast<TSvva&>(d);
            EXPECT_EQ(s.windowTitle(), QStringLiteral("Свойства страницы"));
            EXPECT_EQ(s.NamePS->text(), QStringLiteral("Панель 1"));
            EXPECT_TRUE(s.RunTimeScheme->isChecked());
            s.NamePS->setText(QStringLiteral("ПС 110 кВ Южная"));
            s.WebScheme->setChecked(true);
            (accept ? s.OKBtn : s.CancelBtn)->click();
            return s.result();
        }};
        // Cancel keeps the name and the kind 0; OK applies the new name and kind 1 from WebScheme.
        main->C1Click();
        EXPECT_EQ(scheme()->model().schemeName, accept ? QStringLiteral("ПС 110 кВ Южная") : QStringLiteral("Панель 1"));
        EXPECT_EQ(scheme()->model().schemeKind, accept ? 1 : 0);
    }
    // The scheme window's title follows the accepted name.
    EXPECT_EQ(scheme()->windowTitle(), QStringLiteral("ПС 110 кВ Южная"));
}

namespace {

// Answers the log-in form: login and password, or Cancel.
std::function<int(QDialog&)> logInAs(const QString& login, const QString& password, bool ok = true)
{
    // Checks the form's title and a masked, empty password field, then types the login and
    // password and presses OK or Cancel.
    return [=](QDialog& d) {
        auto& f = dynamic_cast<TDialog_regist&>(d);
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Регистрация пользователя"));
        EXPECT_EQ(f.Password_User->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(f.Password_User->text().isEmpty());
        f.Name_User->setEditText(login);
        f.Password_User->setText(password);
        (ok ? f.OKBtn : f.CancelBtn)->click();
        return f.result();
    };
}

} // namespace

// Commands from a switch picture and a track bar, with and without the rule
// that an operator must be logged in.
TEST(OperatorControl, SwitchAndTrackBarAskTheControlCheck)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // Q1, Q1_TU and Speed are variables 1, 2 and 3, all starting at "0".
    for (const char* name : {"Q1", "Q1_TU", "Speed"}) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        v.slot = VarType::Constant;
        v.ValueStr = QStringLiteral("0");
        rt.vars().add(v);
    }
    OperatorAccess& ops = main->operators();
    // Two users share one login with different passwords; either password logs in.
    ops.setUsers({TUsers{QStringLiteral("Иванов"), PasswordDigest(QStringLiteral("пароль")), {}, {}, 0},
                  TUsers{QStringLiteral("Иванов"), PasswordDigest(QStringLiteral("второй")), {}, {}, 0}});
    auto* sc = dynamic_cast<elements::SchemeControls*>(qobject_cast<TForm1*>(main->firstSchemeWindow())->placedControls());
    ASSERT_NE(sc, nullptr);
    // Tool 130 gives the switch picture, bound to Q1 for its state and Q1_TU for its command. Tool
    // 127 gives the track bar bound to Speed.
    auto* pic = qobject_cast<TimageVS*>(sc->factory().CreateSchemeComponent(130, 50, 50));
    ASSERT_NE(pic, nullptr);
    pic->setProperty("NamePerem", QStringLiteral("Q1"));
    pic->setProperty("NamePeremTU", QStringLiteral("Q1_TU"));
    pic->setProperty("Switch", true);
    QObject* track = sc->factory().CreateSchemeComponent(127, 100, 100);
    ASSERT_NE(track, nullptr);
    track->setProperty("NamePerem", QStringLiteral("Speed"));
    auto* host = sc->factory().host();
    // N19Click switches the runtime into ProcessMode, checked next.
    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    rt.scan().Timer1Timer(); // until the first scan the switch shows no state, and a click sends nothing

    struct Case {
        const char* what;
        bool forbid;
        QString operatorBefore;
        QList<std::function<int(QDialog&)>> forms;
        bool switchWrites, trackWrites;
        QString operatorAfter;
        int wrongMessages;
    };
    // With the option off, or an operator already logged in, no form is shown. A cancelled form
    // writes nothing. A login in a different letter case is refused with one wrong-password
    // message.
    const Case cases[] = {
        {"option off, nobody", false, {}, {}, true, true, {}, 0},
        {"nobody, log-in cancelled", true, {}, {logInAs(QStringLiteral("Иванов"), QStringLiteral("пароль"), false)},
         false, false, {}, 0},
        {"nobody, right password", true, {}, {logInAs(QStringLiteral("Иванов"), QStringLiteral("пароль"))}, true, true,
         QStringLiteral("Иванов"), 0},
        {"second user of the same login", true, {}, {logInAs(QStringLiteral("Иванов"), QStringLiteral("второй"))}, true,
         true, QStringLiteral("Иванов"), 0},
        {"login of another case", true, {}, {logInAs(QStringLiteral("иванов"), QStringLiteral("пароль"))}, false, false,
         {}, 1},
        {"logged in: nothing asked", true, QStringLiteral("Иванов"), {}, true, true, QStringLiteral("Иванов"), 0},
    };
    for (const Case& c : cases) {
        rt.ForbidControlWithoutLogin = c.forbid;
        rt.CurrentOperator = c.operatorBefore;
        dialogs.fake.asked.clear();
        dialogs.fake.dialogAnswers = c.forms;
        // The switch asks for a confirmation before it writes; Yes is given each time.
        dialogs.fake.messageAnswers = {kvx::MbYes};  // the switch's confirmation
        // Every case starts from the same values and switch state.
        for (int i = 1; i <= 3; ++i)
            rt.vars().at(i).ValueStr = QStringLiteral("0");
        pic->setProperty("OnOff", 0);
        // The track bar first: it asks nobody, so the switch's log-in decides.
        track->setProperty("Position", 7);
        host->controlChanged(track);
        const bool trackWroteBeforeLogIn = rt.vars().at(3).ValueStr == QStringLiteral("7");
        // A permitted click writes "True" to Q1_TU and leaves the operator who logged in as
        // current.
        host->componentClick(pic);
        EXPECT_TRUE(dialogs.fake.dialogAnswers.isEmpty()) << c.what;
        EXPECT_EQ(rt.vars().at(2).ValueStr == QStringLiteral("True"), c.switchWrites) << c.what;
        EXPECT_EQ(rt.CurrentOperator, c.operatorAfter) << c.what;
        int wrong = 0, forms = 0;
        for (const auto& q : dialogs.fake.asked) {
            wrong += q.text == QStringLiteral("Неправильный пароль");
            forms += q.kind == QStringLiteral("dialog");
        }
        EXPECT_EQ(forms, c.forms.size()) << c.what;
        EXPECT_EQ(wrong, c.wrongMessages) << c.what;
        // Before any log-in, the track bar writes only when the option is off or an operator was
        // already logged in.
        EXPECT_EQ(trackWroteBeforeLogIn, c.forbid ? !c.operatorBefore.isEmpty() : true) << c.what;
        // Once logged in (or free to act), the track bar writes.
        track->setProperty("Position", 9);
        host->controlChanged(track);
        EXPECT_EQ(rt.vars().at(3).ValueStr == QStringLiteral("9"), c.trackWrites) << c.what;
        // Status panel 4 shows the current operator's name, and is empty when there is none.
        EXPECT_EQ(main->statusPanel(4)->text(),
                  c.operatorAfter.isEmpty() ? QString() : QStringLiteral("Оператор: ") + c.operatorAfter)
            << c.what;
    }
    // N108Click leaves status panel 4 empty.
    main->N108Click();
    EXPECT_TRUE(main->statusPanel(4)->text().isEmpty());
    main->N20Click();
}
