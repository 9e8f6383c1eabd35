#include "QtDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kvx {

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
    if (!qb)
        qb = QMessageBox::Ok;
    box.setStandardButtons(qb);
    const int r = box.exec();
    for (const Map& m : map)
        if (r == m.qt)
            return m.ours;
    return MbCancel;
}

bool QtDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    bool ok = false;
    QString v = QInputDialog::getText(QApplication::activeWindow(), caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = v;
    return ok;
}

bool QtDialogs::passwordQuery(const QString& caption, const QString& prompt, QString& value)
{
    bool ok = false;
    QString v = QInputDialog::getText(QApplication::activeWindow(), caption, prompt, QLineEdit::Password, QString(), &ok);
    if (ok)
        value = v;
    return ok;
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
    const QColor initial(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    const QColor c = QColorDialog::getColor(initial, QApplication::activeWindow());
    if (!c.isValid())
        return false;
    colour = qint32(c.red() | (c.green() << 8) | (c.blue() << 16));
    return true;
}

int QtDialogs::execDialog(QDialog& dialog)
{
    return dialog.exec();
}

} // namespace kvx
