#pragma once
#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class Runtime;

// The three dialogs that choose what is recorded periodically: the values a
// scheme window logs to a text file (`Ttfile`) and to a spreadsheet
// (`Ttexcel`), and the variables of the file archive (`TArchtfile`).

// A check list of names: the names given, those in `ticked` ticked.
void FillCheckList(QListWidget* list, const QStringList& names, const QStringList& ticked);
// The ticked names in list order.
QStringList TickedNames(const QListWidget* list);

class Ttfile : public QDialog {
    Q_OBJECT
public:
    explicit Ttfile(QWidget* parent = nullptr);
    QListWidget* CheckBox = nullptr;
    QLineEdit* ToF = nullptr;
    QPushButton* Browse = nullptr;   // "Обзор": the file chosen goes into ToF
    QSpinBox* Interv = nullptr;
    QRadioButton* Interval = nullptr;  // "Заданный промежуток"
    QRadioButton* OnChange = nullptr;  // "При изменении значения переменной"
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    // 1 or 2 by the radio buttons; 0 when neither is checked.
    int mode() const;
};

class Ttexcel : public QDialog {
    Q_OBJECT
public:
    explicit Ttexcel(QWidget* parent = nullptr);
    QListWidget* CheckBox = nullptr;
    QComboBox* Interv = nullptr;
    QRadioButton* Interval = nullptr;
    QRadioButton* OnChange = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    int mode() const;
};

class TArchtfile : public QDialog {
    Q_OBJECT
public:
    explicit TArchtfile(QWidget* parent = nullptr);
    QListWidget* CheckBox = nullptr;
    QLineEdit* ToF = nullptr;
    QSpinBox* Interv = nullptr;
    QLineEdit* E_time_format = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// TMain.ShowDataArchivingDialog: the variables with a type code above 1,
// those of FileArchiveNames ticked; OK takes the list, the file, the
// DataToFil interval and the time format (under 5 characters: "hh:nn:ss").
// True when OK was pressed.
bool ShowDataArchivingDialog(Runtime& rt, QWidget* parent);
