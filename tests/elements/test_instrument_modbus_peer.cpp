// A vertical bar bound to a variable of the Modbus window, which polls a
// libmodbus server on 127.0.0.1: the bar follows the register, and a
// stopped server gives the bad-quality look over the last level.
#include "ModbusWindowWiring.h"
#include "OneSchemeWindow.h"
#include "SettableModbusServer.h"

#include <BarIndicators.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ComponentStream.h>
#include <Dialogs.h>
#include <Runtime.h>
#include <ModbusMasterTables.h>
#include <ChangePipeline.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QRadioButton>
#include <QSpinBox>
#include <QLineEdit>
#include <QComboBox>
#include <gtest/gtest.h>

using namespace kvx::modbusmaster;


TEST(InstrumentModbusPeer, BarFollowsTheRegisterAndShowsALostDevice)
{
    kvx::ScopedDialogs dialogs;
    elements::registerElementClasses();
    SettableModbusServer tcp(QStringLiteral(KORVEX_SETTABLE_SERVER));
    ASSERT_TRUE(tcp.start({QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(tcp.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << tcp.errors().toStdString();
    const int port = portLine.mid(5).toInt();
    ASSERT_TRUE(tcp.set(QStringLiteral("H 0 40")));

    Runtime rt;
    // The pipeline hands over the value before the name; this lambda swaps them into the order
    // elements::UpdateBoundComponents takes.
    rt.pipeline().UpdateBoundComponents = [](const QList<QPointer<QObject>>& list, const QString& value,
                                             const QString& name) { elements::UpdateBoundComponents(list, name, value); };
    QWidget scheme;
    scheme.resize(200, 300);
    OneSchemeWindow schemes;
    schemes.window = &scheme;
    rt.setSchemeWindows(&schemes);
    auto* bar = new TAbVBar(&scheme);
    bar->move(10, 10);
    bar->SetAutoSize(false);
    elements::finishLoading(bar);
    bar->SetNamePerem(QStringLiteral("level"));
    scheme.show();

    QMainWindow main;
    ModbusWindowParts parts = installModbusWindow(&main, rt);
    TOPCForm& form = *parts.window;
    // The device dialog is never shown: this callback fills its fields as an operator would,
    // queues "HR" as the fake dialogs' next input answer before Button5Click, and accepts it.
    form.setDeviceDialogExec([&](TParamPC6806& d) {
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
    ASSERT_TRUE(form.AddDevice());
    Tx2 v;
    v.Perem = QStringLiteral("level");
    v.slot = VarType::ModbusDevice;
    v.AppName = QStringLiteral("TCP1");
    v.TopicName = QStringLiteral("HR_400001");
    const int index = rt.vars().add(v);
    // Called only after the variable is added and the bar is named "level", so the lists it builds
    // can include the bar.
    rt.BuildBindingLists();
    const ModbusBindingReport report = startModbusWindowPolling(parts, rt);
    // An EXPECT, not an ASSERT: with no bound variable the later waits still run and fail with the
    // variable's text.
    EXPECT_EQ(report.bound, 1) << report.messages().join('|').toStdString();

    EXPECT_TRUE(waitFor([&] { return bar->Value() == 40.0f; }, 8000)) << rt.vars().at(index).ValueStr.toStdString();
    // Position holds the value times ten: 40 gives 400, and 75 below gives 750.
    EXPECT_EQ(bar->Position, 400);
    ASSERT_TRUE(tcp.set(QStringLiteral("H 0 75")));
    EXPECT_TRUE(waitFor([&] { return bar->Value() == 75.0f; }, 5000));
    EXPECT_EQ(bar->Position, 750);

    // The server stops: bad quality, the last level under the mark.
    tcp.stop();
    EXPECT_TRUE(waitFor([&] { return bar->valueState() == QStringLiteral("??"); }, 10000))
        << rt.vars().at(index).ValueStr.toStdString();
    // The level is not reset: the bar stays at 750 under the mark.
    EXPECT_EQ(bar->Position, 750);
    const QImage img = bar->grab().toImage();
    const instruments::TRect r = bar->BarSettings()->BarRect;
    int lime = 0, grey = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            // Counts are taken inside BarRect only. For a 20 x 100 rectangle, more than 500 lime
            // pixels must remain, and more than five grey ones must show the mark.
            lime += img.pixel(x, y) == qRgb(0, 255, 0);
            grey += img.pixel(x, y) == qRgb(128, 128, 128);
        }
    EXPECT_GT(lime, r.width() * r.height() / 4); // not an empty bar
    EXPECT_GT(grey, 5);

    // Polling stops before the window and hub it uses are deleted; ModbusDeviceCount is reset so a
    // later test counts devices from zero.
    stopModbusWindowPolling(parts);
    delete parts.window;
    delete parts.hub;
    ModbusDeviceCount = 0;
}
