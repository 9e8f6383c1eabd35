/*
 * Implements the user-dialog interface with Qt's standard dialogs, each parented to the active
 * window and run modally. Before a dialog runs, keepAboveStayOnTopWindows gives it the stay-on-top
 * flag when another visible top-level window has that flag. Message boxes translate the
 * interface's button flags to Qt's standard buttons and back. Colours travel as integers with red
 * in the low byte, and font choices are copied into a QFont and back out.
 */
#include "QtDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

namespace kvx {

namespace {

// A dialog opened while a window of the program stays on top (the object
// editor) stays on top too: else it opens underneath and the program looks hung.
void keepAboveStayOnTopWindows(QWidget& dialog)
{
    // Only visible windows count, and the dialog itself is skipped; one stay-on-top window is
    // enough, so the loop stops at the first.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &dialog && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) {
            dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            return;
        }
}

} // namespace

int QtDialogs::messageBox(const QString& text, const QString& caption, MsgIcon icon, int buttons)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    box.setText(text);
    switch (icon) {
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::None: break;
    }
    // Each of the interface's button flags is paired with Qt's button, and the same table later
    // turns the pressed Qt button back into a flag.
    struct Map { int ours; QMessageBox::StandardButton qt; };
    static const Map map[] = {
        {MbOk, QMessageBox::Ok}, {MbCancel, QMessageBox::Cancel}, {MbYes, QMessageBox::Yes},
        {MbNo, QMessageBox::No}, {MbAbort, QMessageBox::Abort}, {MbRetry, QMessageBox::Retry},
        {MbIgnore, QMessageBox::Ignore},
    };
    QMessageBox::StandardButtons qb;
    for (const Map& m : map)
        if (buttons & m.ours)
            qb |= m.qt;
    // With no known flag in buttons (say 0), the box still gets an OK button so that it can be
    // closed.
    if (!qb)
        qb = QMessageBox::Ok;
    box.setStandardButtons(qb);
    keepAboveStayOnTopWindows(box);
    const int r = box.exec();
    for (const Map& m : map)
        if (r == m.qt)
            return m.ours;
    // A result that matches none of the table's buttons is reported as Cancel.
    return MbCancel;
}

namespace {

// What a title bar takes besides its caption: icon, buttons and margins.
constexpr int kTitleBarExtra = 160;

bool askText(const QString& caption, const QString& prompt, QLineEdit::EchoMode echo, QString& value)
{
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(echo);
    // A password field always opens empty, whatever value holds; value changes only when the
    // dialog is accepted.
    dialog.setTextValue(echo == QLineEdit::Password ? QString() : value);
    // Wide enough for its caption beside the title bar's buttons: a narrow
    // box (an empty prompt) would show "Введи… текст".
    // The dialog's layout sets its minimum size, so the entry field is widened.
    const QFontMetrics title(QApplication::font("QWorkspaceTitleBar"));
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        const QMargins m = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
        // Example: a caption 200 pixels wide with 10-pixel left and right margins gives a field at
        // least 200 + 160 - 20 = 340 pixels wide.
        edit->setMinimumWidth(title.horizontalAdvance(caption) + kTitleBarExtra - m.left() - m.right());
    }
    keepAboveStayOnTopWindows(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

} // namespace

bool QtDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    return askText(caption, prompt, QLineEdit::Normal, value);
}

bool QtDialogs::passwordQuery(const QString& caption, const QString& prompt, QString& value)
{
    return askText(caption, prompt, QLineEdit::Password, value);
}

QString QtDialogs::openFileName(const QString& caption, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, folder, filter);
}

QString QtDialogs::saveFileName(const QString& caption, const QString& folder, const QString& filter)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, folder, filter);
}

bool QtDialogs::colorQuery(qint32& colour)
{
    // colour holds red in bits 0-7, green in bits 8-15 and blue in bits 16-23, and higher bits are
    // ignored, so 0x0000FF opens the dialog on pure red.
    const QColor initial(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    const QColor c = QColorDialog::getColor(initial, QApplication::activeWindow());
    // An invalid colour means the dialog was cancelled, and colour is then left as it was.
    if (!c.isValid())
        return false;
    colour = qint32(c.red() | (c.green() << 8) | (c.blue() << 16));
    return true;
}

bool QtDialogs::fontQuery(FontChoice& font)
{
    QFont initial(font.name);
    // A size of zero or less keeps the QFont's default point size.
    if (font.size > 0)
        initial.setPointSize(font.size);
    initial.setBold(font.bold);
    initial.setItalic(font.italic);
    initial.setUnderline(font.underline);
    initial.setStrikeOut(font.strikeOut);
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial, QApplication::activeWindow());
    if (!ok)
        return false;
    font.name = f.family();
    // A font sized in pixels reports a point size of -1, and the previous size is kept in that
    // case.
    font.size = f.pointSize() > 0 ? f.pointSize() : font.size;
    font.bold = f.bold();
    font.italic = f.italic();
    font.underline = f.underline();
    font.strikeOut = f.strikeOut();
    return true;
}

int QtDialogs::execDialog(QDialog& dialog)
{
    // The stay-on-top check must come before exec, because exec shows the dialog and blocks until
    // it closes.
    keepAboveStayOnTopWindows(dialog);
    return dialog.exec();
}

} // namespace kvx
