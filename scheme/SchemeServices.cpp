/*
 * Carries out the scheme window's operator actions: printing the drawn picture, setting a
 * wallpaper, passing trend items on, choosing a background picture and switching a drawn element.
 * A switch starts in ClickDrawnElement, which checks the element and the runtime and works out the
 * new state. It can pass through an optional issuer and ends in SetDrawnElementState. That
 * function checks the element's source, then either applies the state at once or posts a write to
 * a device and applies the state only when the device takes it. Results reach the caller's done
 * callback and, through ReportBackgroundWrite, the runtime.
 */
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
#include <QPointer>
#include <memory>

namespace scheme {

namespace {
// Shows a message with only an OK button, under a fixed caption.
void tell(const QString& text, kvx::MsgIcon icon)
{
    kvx::dialogs().messageBox(text, QStringLiteral("Korvex"), icon, kvx::MbOk);
}
} // namespace

// Returns false when the dialog is cancelled or the printer fails to start or finish.
bool PrintScheme(TForm1& window, QPrinter& printer)
{
    QPrintDialog dialog(&printer, &window);
    dialog.setWindowTitle(QStringLiteral("Печать"));
    if (kvx::dialogs().execDialog(dialog) != QDialog::Accepted)
        return false;
    // The canvas is printed as it is, so the page shows the scheme as last drawn, at its current
    // zoom.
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

// On failure, the error text from the wallpaper service is shown as a warning under the
// application's name.
bool SetAsWallpaper(TForm1& window, const QString& fileName, bool tile)
{
    (void)window;
    QString error;
    if (kvx::wallpaper().setWallpaper(fileName, tile, &error))
        return true;
    kvx::dialogs().messageBox(error, QCoreApplication::applicationName(), kvx::MsgIcon::Warning, kvx::MbOk);
    return false;
}

// The callback runs only when it is set and the model lists trend items.
void CheckTrendVariables(TForm1& window, const std::function<void(const QStringList& names)>& tickGraphVariables)
{
    if (tickGraphVariables && !window.model().trendItems.isEmpty())
        tickGraphVariables(window.model().trendItems);
}

bool ChooseBackgroundPicture(TForm1& window)
{
    const SchemeModel& m = window.model();
    // The file dialog opens in the scheme file's folder, or in its own default when the scheme has
    // no file name.
    const QString folder = m.fileName.isEmpty() ? QString() : QFileInfo(m.fileName).absolutePath();
    const QString path = kvx::dialogs().openFileName(
        QString(), folder, QStringLiteral("Рисунки (*.bmp *.jpg *.jpeg *.png *.gif *.ico);;Все файлы (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return false;
    QString error;
    if (!window.setBackgroundPicture(path, &error)) {
        tell(QStringLiteral("Рисунок %1 не загружен: %2").arg(path, error), kvx::MsgIcon::Error);
        return false;
    }
    // The scheme is marked modified and redrawn only when the picture was set.
    window.model().modified = true;
    window.DrawScheme();
    return true;
}

SwitchClick ClickDrawnElement(TForm1& window, Runtime& rt, int element, const CommandIssuer& issuer)
{
    SchemeModel& m = window.model();
    // Unused numbers and elements whose role is below Role::Switch cannot be clicked.
    if (!m.usedElement(element) || m.element(element).role < Role::Switch)
        return SwitchClick::NotClickable;
    // Only Switch elements are refused for badQuality; higher roles go on to the write.
    if (m.element(element).role == Role::Switch && m.element(element).badQuality) {
        // The toggle would start from a state nobody read.
        tell(QStringLiteral("Состояние «%1» неизвестно: команда не отправлена").arg(m.element(element).name),
             kvx::MsgIcon::Warning);
        return SwitchClick::StateUnknown;
    }
    if (!rt.CheckControlAllowed(true))
        return SwitchClick::NotAllowed;

    ScanCycle& scan = rt.scan();
    const ret& el = m.element(element);
    // Only a Switch at state 0 turns to 1, and everything else writes 0: a Switch at 1 goes to 0,
    // and so does any other role whatever its state.
    const int newState = (el.state == 0 && el.role == Role::Switch) ? 1 : 0;
    const QString name = el.name;
    SwitchClick result = SwitchClick::NotClickable;
    // write gives SetDrawnElementState an event pump that uses the scan cycle's processEvents hook
    // when it is set and Qt's own otherwise.
    auto write = [&](WriteDone done) {
        result = SetDrawnElementState(window, rt, element, newState, [&scan] {
            if (scan.processEvents)
                scan.processEvents();
            else
                QCoreApplication::processEvents();
        }, std::move(done));
    };
    // The issuer receives the element's name, the value as True or False, and write; result stays
    // NotClickable unless write runs before the issuer returns.
    if (issuer)
        issuer(name, newState == 1 ? QStringLiteral("True") : QStringLiteral("False"), write);
    else
        write({});
    return result;
}

SwitchClick SetDrawnElementState(TForm1& window, Runtime& rt, int element, int newState,
                                 const std::function<void()>& processEventsArg, WriteDone done)
{
    SchemeModel& m = window.model();
    // A missing element is refused through done as well as through the return value.
    if (!m.usedElement(element)) {
        if (done)
            done(WriteResult::refused(QStringLiteral("нет элемента номер %1").arg(element)));
        return SwitchClick::NotClickable;
    }
    ScanCycle& scan = rt.scan();
    // A copy, so the checks below see the element as it was at the call.
    const ret el = m.element(element);
    QPointer<Runtime> guard(&rt);
    // Without done, every result is reported to the runtime with the new state as text. With done,
    // only taken writes are reported and the issuer's callback always runs. The QPointer skips the
    // report once the runtime is gone.
    if (!done)
        done = [guard, name = el.name, newState](const WriteResult& r) {
            if (guard)
                guard->ReportBackgroundWrite(name, 0, QString::number(newState), r);
        };
    else
        // Whoever issued it (the operator, a control centre), a write the
        // device took ends the element's failure episode, as for a variable.
        done = [guard, name = el.name, issuer = std::move(done)](const WriteResult& r) {
            if (guard && r.taken())
                guard->ReportBackgroundWrite(name, 0, QString(), r); // a taken write ends the episode
            issuer(r);
        };
    const bool oldPath = el.role == Role::Switch && el.sourceKind == 11;

    // The old-path write: line, register type and number are checked before
    // anything changes.
    int line = 0;
    qint64 registerType = 0, registerNo = 0;
    if (oldPath) {
        // Lines count from 1 and stay within both OldPathLineCount and the vector's size; when
        // several lines carry the device name, the last one wins, and 0 means none was found.
        for (int k = 1; k <= rt.OldPathLineCount && k < int(rt.OldPathLines.size()); ++k)
            if (rt.OldPathLines[size_t(k)].DeviceName == el.source1)
                line = k;
        const bool typeOk = kvx::TryStrToInt(el.source2.trimmed(), registerType);
        const bool numberOk = kvx::TryStrToInt(el.source3.trimmed(), registerNo) && registerNo >= 0
            && registerNo <= 65535;
        if (line == 0 || !typeOk || !numberOk) {
            // The reason names the first check that failed, in the order line, type, number.
            const QString why = line == 0
                ? QStringLiteral("линия «%1» не найдена").arg(el.source1)
                : !typeOk ? QStringLiteral("тип регистра «%1» не число").arg(el.source2)
                          : QStringLiteral("номер регистра «%1» неверен").arg(el.source3);
            done(WriteResult::refused(why));
            return SwitchClick::BadSource;
        }
    }

    // The state taken: the value operation, then the drawing. The element
    // may have gone while its device was being written.
    QPointer<TForm1> win(&window);
    const QString name = el.name;
    // take captures values and QPointers because it may run after this call returns. It gives up
    // if the window or the runtime is gone, or if the element number now holds another name.
    auto take = [win, guard, element, name, newState, oldPath] {
        if (!win || !guard)
            return;
        SchemeModel& m = win->model();
        if (!m.usedElement(element) || m.element(element).name != name)
            return;
        const ret now = m.element(element);
        m.element(element).state = newState;
        m.element(element).badQuality = 0; // its state is known again
        // The display gets the recorded previous state as the old value and the new state as the
        // new value, and then the new state is recorded as previous.
        SchemeValueDisplay::of(*win, *guard).ApplyVariableValue(name, element, now.script,
                                                                QString::number(m.previousState(element)),
                                                                QString::number(newState));
        m.setPreviousState(element, newState);
        // The whole scheme is redrawn for state 1 only on a Switch whose sourceKind is not 11, and
        // for state 0 on any element whose sourceKind is not 11. The element is then drawn again,
        // and old-path elements redraw the scheme once more.
        if (newState == 1 ? (now.sourceKind != 11 && now.role == Role::Switch) : now.sourceKind != 11)
            win->DrawScheme();
        if (m.usedElement(element))
            win->DrawElement(element, 2);
        if (oldPath)
            win->DrawScheme();
    };

    const bool opc = el.sourceKind == 14;
    // Only register types 0 and 4 post a write; sourceKind 14 writes through writeThrough instead.
    const bool posted = oldPath && (registerType == 0 || registerType == 4);
    if (!opc && !posted) {
        // No device behind it (an old-path register type that names
        // neither coils nor registers posts nothing).
        take();
        if (processEventsArg)
            processEventsArg();
        done(WriteResult::ok());
        return SwitchClick::Switched;
    }

    // The device first: the state follows what it did. The issuer hears,
    // then the element takes the state.
    struct Known {
        bool known = false;
        bool taken = false;
    };
    // handOver may run inside the write call or later; the shared flags let the return below tell
    // which happened.
    auto known = std::make_shared<Known>();
    WriteDone handOver = [known, take, done](const WriteResult& r) {
        known->known = true;
        known->taken = r.taken();
        done(r);
        if (r.taken())
            take();
    };
    if (opc) {
        if (IWriteThrough* through = rt.writeThrough())
            through->WriteToDevice(VarType::Opc, 0, name, newState == 1 ? QStringLiteral("-1") : QStringLiteral("0"),
                                   std::move(handOver));
        else
            handOver(WriteResult::refused(QStringLiteral("запись не передана устройству")));
    } else {
        // Type 0 posts to the coil slot and type 4 to the register slot; an unset slot is refused
        // through handOver.
        const auto& slot = registerType == 0 ? scan.PostModbusCoilWrite : scan.PostModbusRegisterWrite;
        scan.CurrentOldPathLine = line;
        if (slot)
            slot(int(registerNo), newState, std::move(handOver));
        else
            handOver(WriteResult::refused(QStringLiteral("запись не передана устройству")));
    }
    // Sent means the answer arrives later through done; otherwise the device's answer has already
    // decided between Switched and NotTaken.
    if (!known->known)
        return SwitchClick::Sent;
    return known->taken ? SwitchClick::Switched : SwitchClick::NotTaken;
}

} // namespace scheme
