// The value and quality substitution window offscreen: blocking values and
// qualities of variables and of groups, the value edit's keys and what
// leaving it keeps, and the point going out again with its new quality and
// the time of the substitution.
#include "StationIdle.h"

#include "core/ChangePipeline.h"
#include "core/Runtime.h"
#include "core/ScanCycle.h"
#include "core/SlaveMapping.h"
#include "iec104/station/IecStation.h"
#include "iec104/station/TdsLed1.h"
#include "iec104/station/Tiec104_vvod.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IecEnvironment);

namespace {

class Substitution : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt.pipeline().UseIec104 = true;
        rt.ProcessMode = true;
        rt.SlaveSettings.MbSlaveAddress = 1;
        add(QStringLiteral("Q1"), QStringLiteral("0"), QStringLiteral("F1"));
        add(QStringLiteral("Q2"), QStringLiteral("1"), QStringLiteral("F1"));
        add(QStringLiteral("P1"), QStringLiteral("12.5"), QStringLiteral("F2"));
        add(QStringLiteral("Free"), QStringLiteral("7"), QString()); // no tag
        rt.SlaveSettings.Inputs = {{QStringLiteral("Q1"), 1, 0, 0}, {QStringLiteral("Q2"), 2, 0, 0}};
        rt.SlaveSettings.Registers = {{QStringLiteral("P1"), 1001, 0, 5}};
        rt.SlaveSettings.Coils = {{QStringLiteral("Free"), 3, 0, 0}};
        MapSlaveVariables(rt.vars(), rt.SlaveSettings);
        st = std::make_unique<IecStation>(rt);
        st->ListenOnLoopbackOnly = true;
        st->ListenOnAnyFreePort = true;
        st->ShowNotice = [](const QString&) {};
        st->StartIecServer();
        st->BuildGroupList();
        w = std::make_unique<Tiec104_vvod>(rt, *st);
        w->N1042Click();
    }
    void TearDown() override
    {
        w.reset();
        st->StopIecServer();
    }
    void add(const QString& name, const QString& value, const QString& group)
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        v.slot = VarType::Constant;
        v.Obj_Eng_Name = group;
        const int i = rt.vars().add(v);
        rt.vars().prevValue(i) = value;
    }
    int rowOf(QTableWidget* g, const QString& text, int column = 1)
    {
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->item(r, column) && g->item(r, column)->text() == text)
                return r;
        return -1;
    }
    QString tagCell(const QString& name, int column)
    {
        const int r = rowOf(w->SG_TS, name);
        return r >= 0 && w->SG_TS->item(r, column) ? w->SG_TS->item(r, column)->text() : QStringLiteral("<none>");
    }
    Tx2& var(const QString& name) { return rt.vars().at(rt.vars().indexOf(name)); }

    Runtime rt;
    std::unique_ptr<IecStation> st;
    std::unique_ptr<Tiec104_vvod> w;
};

// Checks the tag page against SetUp: the address (column 2), the shown value (5) and the IV cell
// (7) of each variable, the header of column 11, and the group page's rows.
TEST_F(Substitution, TagPageShowsVariablesTagsAndQualities)
{
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Подстановка значений МЭК 60870-5-104 Slave"));
    EXPECT_EQ(w->SG_TS->horizontalHeaderItem(11)->text(), QStringLiteral("IN или AV"));
    struct Row { const char* name; const char* address; const char* value; const char* iv; };
    // Single points show as text, with "вкл " padded to the four characters of "откл". P1 shows
    // 12.5 right-aligned with three decimals ("  12.500"). Free shows its raw text "7".
    const Row rows[] = {
        {"Q1", "1", "откл", ""}, {"Q2", "2", "вкл ", ""}, {"P1", "1001", "  12.500", ""}, {"Free", "3", "7", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tagCell(QString::fromUtf8(r.name), 2), QString::fromUtf8(r.address));
        EXPECT_EQ(tagCell(QString::fromUtf8(r.name), 5), QString::fromUtf8(r.value));
        EXPECT_EQ(tagCell(QString::fromUtf8(r.name), 7), QString::fromUtf8(r.iv));
    }
    // An open editor goes when another cell is chosen.
    w->SelectTagCell(rowOf(w->SG_TS, QStringLiteral("Q2")), 7);
    EXPECT_TRUE(w->CB_IV->isVisible());
    // A variable without a tag offers no quality boxes.
    w->SelectTagCell(rowOf(w->SG_TS, QStringLiteral("Free")), 7);
    EXPECT_FALSE(w->CB_IV->isVisible());
    // The group page.
    EXPECT_EQ(w->SG_group->rowCount(), 2);
    EXPECT_EQ(w->SG_group->item(0, 1)->text(), QStringLiteral("F1"));
    EXPECT_EQ(w->SG_group->item(0, 3)->text(), QStringLiteral("0.000"));
}

// Ticking IV on Q2 blocks its quality and sends the point at once. A later value change still
// carries the substituted IV.
TEST_F(Substitution, TickingIvSendsThePointAgainWithIv)
{
    MasterPeer m;
    m.autoAck = true;
    // settle is asserted before any click, so the I-frames counted below are the ones the click
    // and the write cause.
    ASSERT_TRUE(m.connect(st->listeningPort()));
    m.startDt();
    ASSERT_TRUE(settle(*st, m));

    const int r = rowOf(w->SG_TS, QStringLiteral("Q2"));
    w->SelectTagCell(r, 7);
    ASSERT_TRUE(w->CB_IV->isVisible());
    EXPECT_FALSE(w->CB_IV->isChecked());
    // One click both commits and closes the box. Q2 gets QualityBlocked with SubstQuality 0x80,
    // the IV bit, and its cell then reads "IV".
    w->CB_IV->click();
    EXPECT_FALSE(w->CB_IV->isVisible());
    EXPECT_TRUE(var(QStringLiteral("Q2")).QualityBlocked);
    EXPECT_EQ(var(QStringLiteral("Q2")).SubstQuality, 0x80);
    EXPECT_EQ(tagCell(QStringLiteral("Q2"), 7), QStringLiteral("IV"));

    ASSERT_TRUE(m.waitI(1, kStationWaitMs));
    // Type 30 is a single point with a CP56Time2a time tag. IOA 2 is Q2's discrete input address.
    // The SIQ octet 0x81 is SPI=1 (on) plus IV=0x80.
    const PeerAsdu a = m.asdus().first();
    EXPECT_EQ(a.type, 30);
    EXPECT_EQ(a.firstIoa, 2);
    EXPECT_EQ(quint8(a.body()[0]), 0x81) << "on, with IV";

    // The value changes later: the blocked quality stays with it.
    rt.WriteVariableByName(QStringLiteral("Q2"), QStringLiteral("0"));
    // After Q2 is written 0, the second ASDU's SIQ is 0x80: SPI follows the new value while the
    // substituted IV stays.
    ASSERT_TRUE(m.waitI(2, kStationWaitMs));
    EXPECT_EQ(quint8(m.asdus()[1].body()[0]), 0x80);
}

// Every quality substitution is an event of its own: the point goes out with
// the new quality and the time of the click, not with the time of the
// value's last change.
TEST_F(Substitution, QualityBitsGoOutWithTheTimeOfTheSubstitution)
{
    MasterPeer m;
    m.autoAck = true;
    ASSERT_TRUE(m.connect(st->listeningPort()));
    m.startDt();
    ASSERT_TRUE(settle(*st, m));
    // Taken after settle. Each step first waits 1.1 s, so a time tag more than 1000 ms after this
    // moment can only come from the click, not from the value set in SetUp.
    const QDateTime lastChange = QDateTime::currentDateTime();

    struct Step {
        const char* what;
        bool group;             // on the group page (the group of the variable)
        const char* name;       // the variable, or the group's key
        int column;
        // A pointer to the window's check box member, so one loop drives the tag page boxes and
        // the group page box alike.
        QCheckBox* Tiec104_vvod::*box;
        int ioa, type;          // what goes out
        int quality;            // its quality octet (SIQ with SPI, or QDS)
    };
    // The steps depend on their order: each "cleared" step unticks what the step before it ticked.
    // SB on P1 gives QDS 0x20. NT on group F2 reaches P1 through its group and gives 0x40.
    const Step steps[] = {
        {"IV ticked on a single point", false, "Q2", 7, &Tiec104_vvod::CB_IV, 2, 30, 0x81},
        {"IV cleared again", false, "Q2", 7, &Tiec104_vvod::CB_IV, 2, 30, 0x01},
        {"SB ticked on a measured value", false, "P1", 9, &Tiec104_vvod::CB_SB, 1001, 36, 0x20},
        {"NT ticked for the measured value's group", true, "F2", 6, &Tiec104_vvod::CB_NTG, 1001, 36, 0x40},
        {"NT cleared for the group", true, "F2", 6, &Tiec104_vvod::CB_NTG, 1001, 36, 0x00},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The clock moves on past the previous event by more than the
        // tolerance below.
        waitFor([] { return false; }, 1100);
        // ASDUs of the previous step are dropped, so the search below sees only what this click
        // sends.
        m.clear();
        const QDateTime before = QDateTime::currentDateTime();
        if (s.group)
            w->SelectGroupCell(rowOf(w->SG_group, QString::fromLatin1(s.name)), s.column);
        else
            w->SelectTagCell(rowOf(w->SG_TS, QString::fromLatin1(s.name)), s.column);
        QCheckBox* box = (*w).*(s.box);
        ASSERT_TRUE(box->isVisible());
        box->click();
        ASSERT_TRUE(waitFor([&] {
            for (const PeerAsdu& a : m.asdus())
                if (a.type == s.type && a.firstIoa == s.ioa)
                    return true;
            return false;
        }, kStationWaitMs));
        const QDateTime after = QDateTime::currentDateTime();
        // The last matching ASDU is kept, in case the point went out more than once after the
        // click.
        PeerAsdu a;
        for (const PeerAsdu& x : m.asdus())
            if (x.type == s.type && x.firstIoa == s.ioa)
                a = x;
        // Cause 3 (spontaneous) shows the point went out as an event, not as a reply to an
        // interrogation.
        EXPECT_EQ(a.cause, 3);
        // For type 30 the SIQ is the first body octet. For type 36 the short float takes four
        // octets, so QDS is at 4. The 7-octet time tag follows the quality octet in both.
        const int qualityAt = s.type == 30 ? 0 : 4;
        EXPECT_EQ(quint8(a.body()[qualityAt]), s.quality);
        CP56Decoded t;
        ASSERT_TRUE(CP56Time2aToDateTime(reinterpret_cast<const quint8*>(a.body().constData()) + qualityAt + 1, 7, t));
        const std::string tag = t.moment.toString(Qt::ISODateWithMs).toStdString();
        // The decoded time must lie between before and after, which pins it to the moment of the
        // click.
        EXPECT_GE(before.msecsTo(t.moment), 0) << tag << " before the click";
        EXPECT_GE(t.moment.msecsTo(after), 0) << tag << " after it went out";
        EXPECT_GT(lastChange.msecsTo(t.moment), 1000) << tag;
    }
}

// Group F1 blocked at 5.5 through the group value edit: both members Q1 and Q2 are blocked, and P1
// of group F2 is not.
TEST_F(Substitution, GroupValueBlockedAt5_5BlocksItsVariables)
{
    const int r = rowOf(w->SG_group, QStringLiteral("F1"));
    w->SelectGroupCell(r, 3);
    ASSERT_TRUE(w->Ed_value_blkG->isVisible());
    w->Ed_value_blkG->clear();
    QTest::keyClicks(w->Ed_value_blkG, QStringLiteral("5.5"));
    QTest::keyClick(w->Ed_value_blkG, Qt::Key_Return);
    for (const char* n : {"Q1", "Q2"}) {
        EXPECT_TRUE(var(QString::fromLatin1(n)).ValueBlocked) << n;
        EXPECT_EQ(var(QString::fromLatin1(n)).SubstValue, 5.5) << n;
    }
    EXPECT_FALSE(var(QStringLiteral("P1")).ValueBlocked);
    // Station groups are numbered from 1 while grid rows start at 0, hence r + 1 for row r.
    EXPECT_TRUE(st->group(r + 1)->valueBlocked);
    // The grid is redrawn explicitly before its cells are read. Column 3 then shows the substitute
    // with three decimals and column 2 the block state.
    w->RefreshIecSubstitutionGrid();
    EXPECT_EQ(w->SG_group->item(r, 3)->text(), QStringLiteral("5.500"));
    EXPECT_EQ(w->SG_group->item(r, 2)->text(), QStringLiteral("Блок зн-е"));

    // The scan gives the blocked variables their substitute value.
    rt.scan().ScanVariables();
    EXPECT_EQ(var(QStringLiteral("Q1")).ValueStr, QStringLiteral("5.5"));

    // Unticking the group's block frees them.
    w->SelectGroupCell(r, 2);
    ASSERT_TRUE(w->CB_blockG->isChecked());
    w->CB_blockG->click();
    EXPECT_FALSE(var(QStringLiteral("Q1")).ValueBlocked);
}

// NT ticked on group F1 sets the group quality to 0x40, and clearing it sets 0. The members stay
// QualityBlocked afterwards, with SubstQuality 0 rather than their computed quality.
TEST_F(Substitution, GroupQualityBitClearedForEveryVariable)
{
    const int r = rowOf(w->SG_group, QStringLiteral("F1"));
    w->SelectGroupCell(r, 6);           // NT
    w->CB_NTG->click();
    EXPECT_EQ(st->group(r + 1)->quality, 0x40);
    // Reselecting the cell reopens the box showing the group's current NT state, so it is checked
    // before the second click.
    w->SelectGroupCell(r, 6);
    ASSERT_TRUE(w->CB_NTG->isChecked());
    w->CB_NTG->click();
    EXPECT_EQ(st->group(r + 1)->quality, 0);
    for (const char* n : {"Q1", "Q2"}) {
        EXPECT_TRUE(var(QString::fromLatin1(n)).QualityBlocked) << n;
        EXPECT_EQ(var(QString::fromLatin1(n)).SubstQuality, 0) << n;
    }
}

TEST_F(Substitution, ValueEditKeysEnterAndLeaving)
{
    // The window must be active for the key clicks below to reach the edit.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    const int r = rowOf(w->SG_TS, QStringLiteral("P1"));
    // For a measured value, column 5 opens a line edit prefilled with the value in three decimals.
    w->SelectTagCell(r, 5);
    QLineEdit* e = w->Ed_value_blk;
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(e->text(), QStringLiteral("12.500"));
    // What is typed replaces the value shown; keys that type nothing move.
    QTest::keyClicks(e, QStringLiteral("7"));
    QTest::keyClick(e, Qt::Key_Home);
    QTest::keyClicks(e, QStringLiteral("-"));
    EXPECT_EQ(e->text(), QStringLiteral("-7"));
    e->clear();
    // Letters are refused, "," becomes ".", and a second separator is refused.
    QTest::keyClicks(e, QStringLiteral("-3a,2.5x"));
    // Worked: "-" and "3" are kept, "a" is refused, "," becomes ".", "2" is kept, the second "."
    // is refused, "5" is kept and "x" is refused, giving "-3.25".
    EXPECT_EQ(e->text(), QStringLiteral("-3.25"));
    // Escape drops what was typed.
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_FALSE(e->isVisible());
    EXPECT_FALSE(var(QStringLiteral("P1")).ValueBlocked);

    // Enter commits.
    w->SelectTagCell(r, 5);
    e->clear();
    QTest::keyClicks(e, QStringLiteral("-3.25"));
    // Return blocks P1 at -3.25 and closes the edit.
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_TRUE(var(QStringLiteral("P1")).ValueBlocked);
    EXPECT_EQ(var(QStringLiteral("P1")).SubstValue, -3.25);
    EXPECT_FALSE(e->isVisible());
}

// The operator types a value and clicks elsewhere without Enter: the typed
// value is blocked all the same. An edit left as it was opened, or holding
// no number, blocks nothing.
TEST_F(Substitution, TypedValueBlockedWhenTheOperatorClicksAway)
{
    // Message boxes go to a fake that records each text asked, so messages are counted without a
    // modal window.
    kvx::ScopedDialogs dlg;
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    struct Case {
        const char* what;
        bool group;
        const char* row;        // the variable, or the group's key
        const char* typed;      // nothing typed when null
        QStringList blocked;    // variables blocked afterwards
        double value;
        int messages;
    };
    // "-" alone holds no number and yields exactly one message. An edit opened and left untouched
    // yields none and blocks nothing.
    const Case cases[] = {
        {"opened and left", false, "P1", nullptr, {}, 0, 0},
        {"no number", false, "P1", "-", {}, 0, 1},
        {"a value of a variable", false, "P1", "7.25", {QStringLiteral("P1")}, 7.25, 0},
        {"a value of a group", true, "F1", "5.5", {QStringLiteral("Q1"), QStringLiteral("Q2")}, 5.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Blocks left by the case before are cleared first. Without this, P1 blocked by the
        // variable case would still be blocked when the group case expects only Q1 and Q2.
        for (int i = 1; i <= rt.vars().count(); ++i)
            rt.vars().at(i).ValueBlocked = 0;
        dlg.fake.asked.clear();
        QTableWidget* grid = c.group ? w->SG_group : w->SG_TS;
        QLineEdit* e = c.group ? w->Ed_value_blkG : w->Ed_value_blk;
        const int r = rowOf(grid, QString::fromLatin1(c.row));
        if (c.group)
            w->SelectGroupCell(r, 3);
        else
            w->SelectTagCell(r, 5);
        ASSERT_TRUE(e->isVisible());
        // The edit must own focus, since what is under test is what leaving it does.
        ASSERT_TRUE(e->hasFocus());
        if (c.typed) {
            // selectAll makes the typed text replace the prefilled value instead of joining it.
            e->selectAll();
            QTest::keyClicks(e, QString::fromLatin1(c.typed));
        }
        // A click on the name of the same row opens no editor.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(r, 1)).center());
        EXPECT_FALSE(e->isVisible());
        // A message may come after the click returns, so the test waits for it. Without one,
        // pending events are processed once before counting.
        if (c.messages > 0)
            waitFor([&] { return dlg.fake.asked.size() >= c.messages; }, kStationWaitMs);
        else
            QCoreApplication::processEvents();
        EXPECT_EQ(dlg.fake.asked.size(), c.messages);
        // Every variable is checked: exactly those listed are blocked, each with the case's value.
        for (int i = 1; i <= rt.vars().count(); ++i) {
            const Tx2& v = rt.vars().at(i);
            const bool want = c.blocked.contains(v.Perem);
            EXPECT_EQ(bool(v.ValueBlocked), want) << v.Perem.toStdString();
            if (want)
                EXPECT_EQ(v.SubstValue, c.value) << v.Perem.toStdString();
        }
        // A group case also checks the station's own record of the group: blocked, with the same
        // substitute.
        if (c.group && !c.blocked.isEmpty()) {
            EXPECT_TRUE(st->group(r + 1)->valueBlocked);
            EXPECT_EQ(st->group(r + 1)->substValue, c.value);
        }
    }
}

// "1-2" passes the key filter but is no number. Return then asks one message naming the text,
// leaves P1 unblocked and keeps the edit open.
TEST_F(Substitution, BadValueTextNamedAndNothingChanges)
{
    kvx::ScopedDialogs dlg;
    const int r = rowOf(w->SG_TS, QStringLiteral("P1"));
    w->SelectTagCell(r, 5);
    QLineEdit* e = w->Ed_value_blk;
    e->clear();
    QTest::keyClicks(e, QStringLiteral("1-2"));
    QTest::keyClick(e, Qt::Key_Return);
    ASSERT_EQ(dlg.fake.asked.size(), 1);
    EXPECT_TRUE(dlg.fake.asked[0].text.contains(QStringLiteral("1-2")));
    EXPECT_FALSE(var(QStringLiteral("P1")).ValueBlocked);
    EXPECT_TRUE(e->isVisible()) << "the edit stays open for a correction";
}

// A value with an exponent is substituted as typed, or refused whole with a
// message: never another number made of its digits.
TEST_F(Substitution, ExponentTypedIsTakenWholeOrRefused)
{
    kvx::ScopedDialogs dlg;
    struct Case { const char* typed; bool taken; double value; };
    // 1e39 is beyond the float range yet is still taken as typed. "1e" and "1e3e4" are each
    // refused with one message.
    const Case cases[] = {
        {"1e39", true, 1e39},
        {"2.5E-3", true, 0.0025},
        {"-4e+2", true, -400},
        {"1e", false, 0},
        {"1e3e4", false, 0},
    };
    const int r = rowOf(w->SG_TS, QStringLiteral("P1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        var(QStringLiteral("P1")).ValueBlocked = 0;
        dlg.fake.asked.clear();
        w->SelectTagCell(r, 5);
        QLineEdit* e = w->Ed_value_blk;
        ASSERT_TRUE(e->isVisible());
        e->clear();
        QTest::keyClicks(e, QString::fromLatin1(c.typed));
        // The key filter passes each of these strings unchanged, including "E" and a sign after
        // the exponent.
        EXPECT_EQ(e->text(), QString::fromLatin1(c.typed));
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_EQ(bool(var(QStringLiteral("P1")).ValueBlocked), c.taken);
        if (c.taken) {
            EXPECT_EQ(var(QStringLiteral("P1")).SubstValue, c.value);
            EXPECT_TRUE(dlg.fake.asked.isEmpty());
        } else {
            EXPECT_EQ(dlg.fake.asked.size(), 1);
            // A refusal leaves the edit open, so Escape closes it before the next case reopens it.
            QTest::keyClick(e, Qt::Key_Escape);
        }
    }
}

// Single point Q1 gets a check box instead of a line edit. Ticking it blocks the value at 1 and
// the cell shows "вкл" without padding. Column 6 blocks the quality.
TEST_F(Substitution, SinglePointValueBoxAndBlocks)
{
    const int r = rowOf(w->SG_TS, QStringLiteral("Q1"));
    w->SelectTagCell(r, 5);
    ASSERT_TRUE(w->Cb_value_blk->isVisible());
    EXPECT_FALSE(w->Cb_value_blk->isChecked());
    w->Cb_value_blk->click();
    EXPECT_TRUE(var(QStringLiteral("Q1")).ValueBlocked);
    EXPECT_EQ(var(QStringLiteral("Q1")).SubstValue, 1);
    EXPECT_EQ(tagCell(QStringLiteral("Q1"), 5), QStringLiteral("вкл"));

    w->SelectTagCell(r, 6);
    w->CB_blk_quality->click();
    EXPECT_TRUE(var(QStringLiteral("Q1")).QualityBlocked);
    EXPECT_EQ(tagCell(QStringLiteral("Q1"), 6), QStringLiteral("Блок качест"));

    // A hidden window is not refreshed.
    w->hide();
    var(QStringLiteral("Q1")).QualityBlocked = 0;
    w->RefreshIecSubstitutionGrid();
    EXPECT_EQ(tagCell(QStringLiteral("Q1"), 6), QStringLiteral("Блок качест"));
}

// As the cases read them, Init's four colours are: off dim, on dim, off bright, on bright. The
// white highlight at (11,14) is checked in every state.
TEST(StationLed, ColourByStateAndBrightnessWithAHighlight)
{
    TdsLed1 led;
    led.Init(0, 0, 40, QColor(128, 0, 0), QColor(0, 128, 0), QColor(252, 0, 124), QColor(124, 252, 0));
    struct Case { bool on, bright; QColor fill; };
    const Case cases[] = {{true, true, QColor(124, 252, 0)}, {true, false, QColor(0, 128, 0)},
                          {false, true, QColor(252, 0, 124)}, {false, false, QColor(128, 0, 0)}};
    for (const Case& c : cases) {
        led.SetState(c.on, c.bright);
        const QImage img = led.grab().toImage();
        EXPECT_EQ(img.pixelColor(28, 28), c.fill) << c.on << c.bright;  // lower right: the LED colour
        EXPECT_EQ(img.pixelColor(11, 14), QColor(Qt::white)) << "the highlight in the upper left";
    }
}

// The panel follows the station's client rows. The name is cut to its first ten characters plus
// "...", so "ControlCentreOne" shows as "ControlCen...", then ": " and the address. FindClientRow
// finds the row by address.
TEST(StationLed, ClientPanelFollowsTheRows)
{
    Runtime rt;
    IecStation st(rt);
    StationClientsBox box(st);
    EXPECT_EQ(box.title(), QStringLiteral("Клиенты Сервера АРМ"));
    const int row = st.AddClientRow(QStringLiteral("ControlCentreOne"), QStringLiteral("10.0.0.5"), true, false);
    ASSERT_EQ(row, 0);
    EXPECT_EQ(box.label(0)->text(), QStringLiteral("ControlCen...: 10.0.0.5"));
    EXPECT_EQ(st.FindClientRow(QStringLiteral("10.0.0.5")), 0);
    EXPECT_FALSE(box.led(0)->onOff());
}

} // namespace
