// Teskar: the Modbus RTU device monitor.
#include "KorvexApplication.h"
#include "TForm1.h"
#include "TForm2.h"

int main(int argc, char** argv)
{
    kvx::KorvexApplication app(argc, argv);
    // The splash is shown and events are processed before the main form is built, then raised so
    // it stays above the form.
    auto* splash = new kvx::monitor::TForm2;
    splash->show();
    app.processEvents();
    QApplication::setApplicationName(QStringLiteral("Мониторинг ModBus-устройства"));
    kvx::monitor::TForm1 form;
    form.show();
    splash->raise();
    return app.exec();
}
