#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

// "Свойства страницы": the name and the kind of the active scheme window.
class TSvva : public QDialog {
    Q_OBJECT
public:
    explicit TSvva(QWidget* parent = nullptr);

    // Kind 0 a run-time scheme, 1 a scheme for the web pages, 2 an adjacent network scheme.
    void fill(const QString& schemeName, int schemeKind);
    QString schemeName() const;
    int schemeKind() const;

    // Why a scheme cannot take `name`: its file is named after it, and the
    // file keeps it in Windows-1251, so a character outside that code page
    // or a name too long for a file name would not come back as typed.
    // Empty when the name will do.
    static QString nameRefusal(const QString& name);
    // The longest name, in bytes of a file name, that a scheme may take; the
    // rest of what a file system allows is kept for the extension and the
    // temporary file of a save.
    static constexpr int MaxNameBytes = 255 - 20;

    // OK keeps the dialog open, with the reason, while the name will not do.
    void accept() override;

    QLineEdit* NamePS = nullptr;
    QRadioButton* RunTimeScheme = nullptr;
    QRadioButton* WebScheme = nullptr;
    QRadioButton* AdjacentScheme = nullptr; // not offered; kept for schemes that have that kind
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    int m_kind = 0;
};
