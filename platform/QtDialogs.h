#pragma once
#include "Dialogs.h"

namespace kvx {

// The dialogs of the GUI program: Qt's message box, input dialog and file dialogs.
class QtDialogs : public IUserDialogs {
public:
    int messageBox(const QString& text, const QString& caption, MsgIcon icon, int buttons) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool passwordQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString openFileName(const QString& caption, const QString& folder, const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& folder, const QString& filter) override;
    bool colorQuery(qint32& colour) override;
    bool fontQuery(FontChoice& font) override;
    int execDialog(QDialog& dialog) override;
};

} // namespace kvx
