#include "QtDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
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

bool QtDialogs::fontQuery(FontChoice& font)
{
    QFont initial(font.name);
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
    font.size = f.pointSize() > 0 ? f.pointSize() : font.size;
    font.bold = f.bold();
    font.italic = f.italic();
    font.underline = f.underline();
    font.strikeOut = f.strikeOut();
    return true;
}

int QtDialogs::execDialog(QDialog& dialog)
{
    return dialog.exec();
}

} // namespace kvx
