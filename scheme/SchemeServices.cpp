#include "SchemeServices.h"

#include "TForm1.h"
#include "ValueDisplay.h"

#include <Dialogs.h>
#include <Formats.h>
#include <Runtime.h>
#include <ScanCycle.h>
#include <Wallpaper.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace scheme {

namespace {
void tell(const QString& text, kvx::MsgIcon icon)
{
    kvx::dialogs().messageBox(text, QStringLiteral("Korvex"), icon, kvx::MbOk);
}
} // namespace

bool PrintScheme(TForm1& window, QPrinter& printer)
{
    QPrintDialog dialog(&printer, &window);
    dialog.setWindowTitle(QStringLiteral("Печать"));
    if (kvx::dialogs().execDialog(dialog) != QDialog::Accepted)
        return false;
    const QImage& picture = window.Image1->canvas();
    // One picture pixel per printer dot at screen density: the scheme comes
    // out at the size it has on screen, cut at the page's edge.
    printer.setResolution(96);
    QPainter painter;
    if (!painter.begin(&printer)) {
        tell(QStringLiteral("Печать невозможна: принтер %1 не отвечает").arg(printer.printerName()),
             kvx::MsgIcon::Error);
        return false;
    }
    painter.drawImage(QPoint(0, 0), picture);
    if (!painter.end()) {
        tell(QStringLiteral("Ошибка печати на принтере %1").arg(printer.printerName()), kvx::MsgIcon::Error);
        return false;
    }
    return true;
}

bool SetAsWallpaper(TForm1& window, const QString& fileName, bool tile)
{
    (void)window;
    QString error;
    if (kvx::wallpaper().setWallpaper(fileName, tile, &error))
        return true;
    kvx::dialogs().messageBox(error, QCoreApplication::applicationName(), kvx::MsgIcon::Warning, kvx::MbOk);
    return false;
}

void CheckTrendVariables(TForm1& window, const std::function<void(const QStringList& names)>& tickGraphVariables)
{
    if (tickGraphVariables && !window.model().trendItems.isEmpty())
        tickGraphVariables(window.model().trendItems);
}

bool ChooseBackgroundPicture(TForm1& window)
{
    const SchemeModel& m = window.model();
    const QString folder = m.fileName.isEmpty() ? QString() : QFileInfo(m.fileName).absolutePath();
    const QString path = kvx::dialogs().openFileName(
        QString(), folder, QStringLiteral("Рисунки (*.bmp *.jpg *.jpeg *.png *.gif *.ico);;Все файлы (*)"));
    if (path.isEmpty())
        return false;
    QString error;
    if (!window.setBackgroundPicture(path, &error)) {
        tell(QStringLiteral("Рисунок %1 не загружен: %2").arg(path, error), kvx::MsgIcon::Error);
        return false;
    }
    window.model().modified = true;
    window.DrawScheme();
    return true;
}

SwitchClick ClickDrawnElement(TForm1& window, Runtime& rt, int element)
{
    SchemeModel& m = window.model();
    if (!m.usedElement(element) || m.element(element).role < Role::Switch)
        return SwitchClick::NotClickable;
    if (!rt.CheckControlAllowed(true))
        return SwitchClick::NotAllowed;

    ScanCycle& scan = rt.scan();
    const ret& el = m.element(element);
    const int newState = (el.state == 0 && el.role == Role::Switch) ? 1 : 0;
    return SetDrawnElementState(window, rt, element, newState, [&scan] {
        if (scan.processEvents)
            scan.processEvents();
        else
            QCoreApplication::processEvents();
    });
}

SwitchClick SetDrawnElementState(TForm1& window, Runtime& rt, int element, int newState,
                                 const std::function<void()>& processEventsArg)
{
    SchemeModel& m = window.model();
    if (!m.usedElement(element))
        return SwitchClick::NotClickable;
    ScanCycle& scan = rt.scan();
    auto processEvents = [&processEventsArg] {
        if (processEventsArg)
            processEventsArg();
    };
    const ret el = m.element(element);
    const bool oldPath = el.role == Role::Switch && el.sourceKind == 11;

    // The old-path write: line, register type and number are checked before
    // anything changes.
    int line = 0;
    qint64 registerType = 0, registerNo = 0;
    if (oldPath) {
        for (int k = 1; k <= rt.OldPathLineCount && k < int(rt.OldPathLines.size()); ++k)
            if (rt.OldPathLines[size_t(k)].DeviceName == el.source1)
                line = k;
        const bool typeOk = kvx::TryStrToInt(el.source2.trimmed(), registerType);
        const bool numberOk = kvx::TryStrToInt(el.source3.trimmed(), registerNo) && registerNo >= 0
            && registerNo <= 65535;
        if (line == 0 || !typeOk || !numberOk) {
            const QString why = line == 0
                ? QStringLiteral("линия «%1» не найдена").arg(el.source1)
                : !typeOk ? QStringLiteral("тип регистра «%1» не число").arg(el.source2)
                          : QStringLiteral("номер регистра «%1» неверен").arg(el.source3);
            tell(QStringLiteral("Команда «%1» не передана: %2").arg(el.name, why), kvx::MsgIcon::Warning);
            return SwitchClick::BadSource;
        }
    }

    m.element(element).state = newState;
    m.element(element).badQuality = 0; // its state is known again
    SchemeValueDisplay::of(window, rt).ApplyVariableValue(el.name, element, el.script,
                                                          QString::number(m.previousState(element)),
                                                          QString::number(newState));
    if (el.sourceKind == 14 && rt.writeThrough()) {
        // The element's OPC item, by the element's name; a write the server
        // did not take is journalled and told.
        const QString name = el.name;
        const QString value = newState == 1 ? QStringLiteral("-1") : QStringLiteral("0");
        QPointer<Runtime> guard(&rt);
        rt.writeThrough()->WriteToDevice(VarType::Opc, 0, name, value, [guard, name, value](const WriteResult& r) {
            if (guard && !r.taken())
                guard->ReportRefusedWrite(name, 0, value, Runtime::writeFailureText(r));
        });
    }
    m.setPreviousState(element, newState);

    if (newState == 1 ? (el.sourceKind != 11 && el.role == Role::Switch) : el.sourceKind != 11)
        window.DrawScheme();
    if (m.usedElement(element))
        window.DrawElement(element, 2);
    processEvents();

    if (oldPath) {
        scan.CurrentOldPathLine = line;
        if (registerType == 0 && scan.PostModbusCoilWrite)
            scan.PostModbusCoilWrite(int(registerNo), newState);
        else if (registerType == 4 && scan.PostModbusRegisterWrite)
            scan.PostModbusRegisterWrite(int(registerNo), newState);
        window.DrawScheme();
        processEvents();
    }
    return SwitchClick::Switched;
}

} // namespace scheme
