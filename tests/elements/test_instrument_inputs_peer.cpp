// A slider on a scheme in run mode, bound to a register of a device of the
// Modbus window that polls the libmodbus test server on 127.0.0.1: the
// operator's click reaches the device as one write; a change at the device
// moves the thumb and is not written back.
#include <ComponentFactory.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <Sliders.h>

#include "ModbusWindowWiring.h"
#include "SettableModbusServer.h"
#include "core/Runtime.h"
#include "platform/Dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace elements;

namespace {

const QString kServer = QStringLiteral(KORVEX_SETTABLE_SERVER);

struct RunHost : IComponentHost {
    Runtime* rt = nullptr;
    void controlChanged(QObject* c) override { SendControlValue(c, *rt); }
    bool editMode() const override { return false; }
};

} // namespace

TEST(InstrumentInputsPeer, SliderWritesTheDeviceOnceAndFollowsIt)
{
    kvx::ScopedDialogs dialogs;
    registerElementClasses();
    SettableModbusServer server(kServer);
    ASSERT_TRUE(server.start({QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(server.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << server.errors().toStdString();
    const int port = portLine.mid(5).toInt();

    Runtime runtime;
    QMainWindow main;
    main.show();
    ModbusWindowParts parts = installModbusWindow(&main, runtime);
    parts.window->setDeviceDialogExec([&](TParamPC6806& d) {
        d.NamePC->setText(QStringLiteral("TCP1"));
        d.CB_RTU_TCP->setCurrentIndex(1);
        d.E_IP->setText(QStringLiteral("127.0.0.1"));
        d.SP_PORT_Tcp->setValue(port);
        dialogs.fake.inputAnswers << QStringLiteral("HR");
        d.Button5Click();
        d.SpinEdit104->setValue(1);
        d.SpinEdit105->setValue(2);
        d.Type_4xxxx->setChecked(true);
        d.accept();
        return d.result();
    });
    ASSERT_TRUE(parts.window->AddDevice());
    Tx2 v;
    v.Perem = QStringLiteral("sp");
    v.slot = VarType::ModbusDevice;
    v.AppName = QStringLiteral("TCP1");
    v.TopicName = QStringLiteral("HR_400001");
    const int var = runtime.vars().add(v);
    ASSERT_GT(var, 0);

    // The scheme: a slider over digits 0..1000, the value its digit.
    QWidget scheme;
    scheme.resize(500, 200);
    scheme.show();
    RunHost host;
    host.rt = &runtime;
    ComponentFactory factory(&scheme, &host);
    auto* s = qobject_cast<TAbHSlider*>(factory.CreateSchemeComponent(185, 10, 10));
    ASSERT_TRUE(s);
    s->setDragMode(TControl::dmManual); // run mode
    s->SignalSettings()->setValueTo(1000);
    s->SetNamePerem(QStringLiteral("sp"));
    runtime.vars().at(var).BoundList << s;
    runtime.setChangeHandler([&runtime](const QString& name, int index, const QString&, const QString&,
                                        const QString& value) {
        UpdateBoundComponents(runtime.vars().at(index).BoundList, name, value);
    });
    // A trench whose three quarters are whole pixels.
    for (int w = 313; w < 330; ++w) {
        s->resize(w, s->height());
        s->grab(); // lays the slider out
        if (s->trench().width() % 4 == 0)
            break;
    }
    ASSERT_EQ(s->trench().width() % 4, 0);

    const kvx::modbusmaster::ModbusBindingReport report = startModbusWindowPolling(parts, runtime);
    ASSERT_EQ(report.bound, 1) << report.messages().join('|').toStdString();
    ASSERT_TRUE(waitFor([&] { return runtime.vars().at(var).ValueStr == QStringLiteral("0"); }, 8000));
    EXPECT_EQ(s->Digit(), 0);
    EXPECT_TRUE(server.writes().isEmpty());

    // The operator clicks at 75 % of the trench.
    const instruments::TRect t = s->trench();
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(t.Left + t.width() * 3 / 4, t.Top + 2));
    EXPECT_EQ(s->Digit(), 750);
    ASSERT_TRUE(server.waitLine(QStringLiteral("W 16 0 750"), 5000)) << server.writes().join('|').toStdString();
    // Polls go on: the value comes back and nothing more is written.
    ASSERT_TRUE(waitFor([&] { return runtime.vars().at(var).ValueStr == QStringLiteral("750"); }, 5000));
    QTest::qWait(600);
    EXPECT_EQ(server.writes(), QStringList{QStringLiteral("W 16 0 750")});

    // The device's register changes: the thumb follows, nothing is written.
    ASSERT_TRUE(server.set(QStringLiteral("H 0 300")));
    EXPECT_TRUE(waitFor([&] { return s->Digit() == 300; }, 5000)) << s->Digit();
    QTest::qWait(600);
    EXPECT_EQ(server.writes(), QStringList{QStringLiteral("W 16 0 750")});
    EXPECT_EQ(s->Tag(), 0);

    stopModbusWindowPolling(parts);
    delete parts.window;
    delete parts.hub;
    ModbusDeviceCount = 0;
}
