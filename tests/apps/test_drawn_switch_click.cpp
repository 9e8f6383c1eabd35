// Run-mode clicks on drawn switches: the new state, the OPC write and the
// old-path Modbus write slots, and what refuses a click.
#include "KorvexWiring.h"
#include "SchemeServices.h"
#include "TForm1.h"

#include "Dialogs.h"
#include "ScanCycle.h"

#include <QTest>
#include <gtest/gtest.h>

using scheme::SwitchClick;

namespace {

struct OpcRecorder : IWriteThrough {
    QStringList writes;
    void WriteIniVariable(const QString&, const QString&) override {}
    void WriteToDevice(quint8 type, int, const QString& name, const QString& value, WriteDone done) override
    {
        if (type == VarType::Opc)
            writes << name + QLatin1Char('=') + value;
        done(WriteResult::ok());
    }
};

struct Fixture {
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    Runtime& rt = main->runtime();
    ScanCycle& scan = rt.scan();
    TForm1* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    OpcRecorder opc;
    IWriteThrough* previousWriteThrough = rt.writeThrough();
    QStringList posted;

    Fixture()
    {
        rt.setWriteThrough(&opc);
        rt.OldPathLineCount = 3;
        rt.OldPathLines[1].DeviceName = QStringLiteral("L1");
        rt.OldPathLines[2].DeviceName = QStringLiteral("L2");
        rt.OldPathLines[3].DeviceName = QStringLiteral("L1"); // the last of a name is used
        rt.OldPathLines[1].Port.clear(); // run mode polls no port here
        scan.PostModbusCoilWrite = [this](int reg, int v) {
            posted << QStringLiteral("coil %1=%2 line %3").arg(reg).arg(v).arg(scan.CurrentOldPathLine);
        };
        scan.PostModbusRegisterWrite = [this](int reg, int v) {
            posted << QStringLiteral("reg %1=%2 line %3").arg(reg).arg(v).arg(scan.CurrentOldPathLine);
        };
        scan.processEvents = [] {};
        main->N19Click();
    }
    ~Fixture()
    {
        main->N20Click();
        rt.setWriteThrough(previousWriteThrough);
    }

    int add(int role, int sourceKind, int state, const char* line = "", const char* type = "", const char* reg = "")
    {
        scheme::SchemeModel& m = w->model();
        const int e = m.allocateElementSlot();
        // spaced apart, so that a click at one's middle hits only that one
        m.setElementGeometry(e, 10 + 60 * ((e - 1) % 12), 10 + 80 * ((e - 1) / 12), 1, scheme::Kind::Picture);
        scheme::ret& el = m.element(e);
        el.role = role;
        el.sourceKind = sourceKind;
        el.state = state;
        el.name = QStringLiteral("sw%1").arg(e);
        el.source1 = QString::fromLatin1(line);
        el.source2 = QString::fromLatin1(type);
        el.source3 = QString::fromLatin1(reg);
        m.setPreviousState(e, state);
        return e;
    }
    SwitchClick click(int e) { return scheme::ClickDrawnElement(*w, rt, e); }
    // A left click at the element's middle, as the operator's mouse gives it.
    void mouseClick(int e)
    {
        const scheme::ret& el = w->model().element(e);
        const int z = w->model().zoomPercent;
        const QPoint mid((el.x1 + el.x2) / 2 * z / 100, (el.y1 + el.y2) / 2 * z / 100);
        QTest::mouseClick(w->Image1, Qt::LeftButton, {}, mid);
    }
    int state(int e) const { return w->model().element(e).state; }
};

} // namespace

// Clicks by mouse in run mode, one case each: the new state, the write it
// makes and the message a bad source gives.
TEST(DrawnSwitchClick, StatesAndWrites)
{
    Fixture f;
    f.main->resize(1000, 700);
    f.main->show();
    struct Case {
        const char* what;
        int role, sourceKind, state;
        const char *line, *type, *reg;
        SwitchClick result; // what the click command answers
        int newState;
        const char* opc;
        const char* post;
        bool message;
    };
    const Case cases[] = {
        {"switch on", 2, 0, 0, "", "", "", SwitchClick::Switched, 1, "", "", false},
        {"switch off", 2, 0, 1, "", "", "", SwitchClick::Switched, 0, "", "", false},
        {"winding always to 0", 3, 0, 1, "", "", "", SwitchClick::Switched, 0, "", "", false},
        {"winding stays 0", 3, 0, 0, "", "", "", SwitchClick::Switched, 0, "", "", false},
        {"discrete input not clickable", 1, 0, 1, "", "", "", SwitchClick::NotClickable, 1, "", "", false},
        {"OPC on", 2, 14, 0, "", "", "", SwitchClick::Switched, 1, "=-1", "", false},
        {"OPC off", 2, 14, 1, "", "", "", SwitchClick::Switched, 0, "=0", "", false},
        {"coil", 2, 11, 0, "L2", "0", "17", SwitchClick::Switched, 1, "", "coil 17=1 line 2", false},
        {"register, last line of the name", 2, 11, 1, "L1", " 4", "300", SwitchClick::Switched, 0, "",
         "reg 300=0 line 3", false},
        {"register type 3 posts nothing", 2, 11, 0, "L1", "3", "5", SwitchClick::Switched, 1, "", "", false},
        {"type not a number", 2, 11, 0, "L1", "x", "5", SwitchClick::BadSource, 0, "", "", true},
        {"register not a number", 2, 11, 0, "L1", "0", "", SwitchClick::BadSource, 0, "", "", true},
        {"unknown line", 2, 11, 0, "L9", "0", "5", SwitchClick::BadSource, 0, "", "", true},
    };
    for (const Case& c : cases) {
        f.opc.writes.clear();
        f.posted.clear();
        f.dialogs.fake.asked.clear();
        const int e = f.add(c.role, c.sourceKind, c.state, c.line, c.type, c.reg);
        f.mouseClick(e);
        EXPECT_EQ(f.state(e), c.newState) << c.what;
        EXPECT_EQ(f.w->model().previousState(e), c.newState) << c.what;
        const QString opc = QString::fromLatin1(c.opc);
        EXPECT_EQ(f.opc.writes, opc.isEmpty() ? QStringList() : QStringList{f.w->model().element(e).name + opc})
            << c.what;
        const QString post = QString::fromLatin1(c.post);
        EXPECT_EQ(f.posted, post.isEmpty() ? QStringList() : QStringList{post}) << c.what;
        EXPECT_EQ(f.dialogs.fake.asked.size(), c.message ? 1 : 0) << c.what;
        // the command itself, on a twin in the same state, answers the same
        const int twin = f.add(c.role, c.sourceKind, c.state, c.line, c.type, c.reg);
        EXPECT_EQ(f.click(twin), c.result) << c.what;
    }

    // In edit mode a click only selects the element.
    f.main->N20Click();
    const int e = f.add(2, 14, 0);
    f.opc.writes.clear();
    f.dialogs.fake.asked.clear();
    f.mouseClick(e);
    EXPECT_EQ(f.w->model().selectedElement, e);
    EXPECT_EQ(f.state(e), 0);
    EXPECT_TRUE(f.opc.writes.isEmpty());
    EXPECT_TRUE(f.dialogs.fake.asked.isEmpty());
    f.main->N19Click(); // the fixture leaves run mode
}

TEST(DrawnSwitchClick, RefusedWhenTheOperatorMayNotAct)
{
    Fixture f;
    bool offered = false;
    f.rt.setControlCheck([&offered](bool offerLogin) {
        offered = offerLogin;
        return false;
    });
    const int e = f.add(2, 14, 0);
    EXPECT_EQ(f.click(e), SwitchClick::NotAllowed);
    EXPECT_TRUE(offered);
    EXPECT_EQ(f.state(e), 0);
    EXPECT_TRUE(f.opc.writes.isEmpty());
}
