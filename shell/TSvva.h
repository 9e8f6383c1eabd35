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

    QLineEdit* NamePS = nullptr;
    QRadioButton* RunTimeScheme = nullptr;
    QRadioButton* WebScheme = nullptr;
    QRadioButton* AdjacentScheme = nullptr; // not offered; kept for schemes that have that kind
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    int m_kind = 0;
};
