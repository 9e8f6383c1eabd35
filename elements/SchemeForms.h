#pragma once
#include "TControl.h"

#include <SchemeDialogs.h>

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TForm1;
class TimageVS;

// The editor forms of scheme windows: the variable editor, the picture
// element dialog, the set-point window, the component text dialog and the
// two-state picture dialog. Widgets carry the object names the forms are
// known by, so tests and callers find them by name.

// What the element dialogs list and call from other parts of the program,
// installed by the program (each may stay empty).
struct ElementDialogSources {
    // The OPC servers of a computer followed by the project's OPC connection
    // names; `reached` false when the computer's server list cannot be made.
    std::function<QStringList(const QString& computer, bool* reached)> opcServers;
    // The devices of the Modbus window, in table order.
    std::function<QStringList()> modbusDevices;
    // The tags of the last Modbus window device of that name; `found` false when none.
    std::function<QStringList(const QString& device, bool* found)> modbusTags;
    // The outside OPC connection editor: the text for "OPC Group+Name".
    std::function<QString(const QString& server, const QString& computer)> editOpcConnection;
    // True the first time in a program run that OPC is browsed.
    std::function<bool()> firstOpcBrowse;
    // The script editor: edits a comma text under a caption; false when cancelled.
    std::function<bool(const QString& caption, QString& commaText)> scriptEditor;
};
void setElementDialogSources(ElementDialogSources sources);
const ElementDialogSources& elementDialogSources();

// A combo box that refills its list right before it drops down.
class TDropDownCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override
    {
        if (OnDropDown)
            OnDropDown();
        QComboBox::showPopup();
    }
};

// Variable editor ("Редактор переменной").
class TRedTxtDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRedTxtDlg(QWidget* parent = nullptr);
    void fill(const scheme::VariableEditorFields& f);
    void read(scheme::VariableEditorFields& f) const;
    // The script was edited and stored (it is kept even when the dialog is cancelled).
    bool scriptEdited() const { return m_scriptEdited; }
    QString script() const { return m_script; }

    void ObzorClick();          // "Обзор"
    void ServerDropDown();      // drop-down of "OPC сервер"
    void TagDropDown();         // drop-down of "Название тэга"
    void ScriptClick();         // "При изменении значения"
    static const QStringList& meterParameters();

    QRadioButton *cons, *FromFile, *Rdde, *Izmer, *Formul, *Modbus, *RBce6850, *OPC, *inifile, *RB_Demilit_zone,
        *RB_ModBus_New, *Uzel, *vetv;
    QGroupBox* Panel1;
    QLineEdit *Peremennaia, *Edt, *fromfil, *FormulV, *ItemName, *E_rus_Name, *Sect_ini_Name, *Param_ini_Name;
    TDropDownCombo *Appname, *TopicName;
    QComboBox *strinfile, *TypeNastr, *perem_ce6850, *CbIniName, *CB_Obj_Rus_Name,
        *CB_Obj_Eng_Name, *CB_Reg_Name, *Arch_Zn_period, *Arch_Ed_Perid;
    QCheckBox *CB_diskr_perem, *CB_Arch_Ghurnal, *CB_Arch_Izmen, *CB_Arch_Interval, *CheckBox1;
    QSpinBox *time, *SpinEdit1, *SpinEdit2, *SpinEdit3;
    QTabWidget* Tabcon;
    QLabel *LabelSource1, *LabelSource2, *LabelSource3, *LabelFile;
    QPushButton *Obzor, *ScriptButton;

private:
    void typeChosen();
    QButtonGroup* m_types;
    QString m_script;
    bool m_scriptEdited = false;
    int m_variable = 0;
    QFont m_font;
    QColor m_fontColor;
};

// Picture element dialog ("Параметры дискретного входа").
class TRedImage : public QDialog {
    Q_OBJECT
public:
    explicit TRedImage(QWidget* parent = nullptr);
    void fill(const scheme::PictureElementFields& f);
    void read(scheme::PictureElementFields& f) const;
    bool scriptEdited() const { return m_scriptEdited; }
    QString script() const { return m_script; }
    void ServerDropDown(); // drop-down of the server list with "OPC" chosen
    void ScriptClick();    // "При изменении значения"

    QLineEdit *Vkl, *vikl, *path, *DNom, *TopicName, *ItemName;
    QPushButton *ObzorVkl, *ObzorVikl, *obzpath, *ScriptButton;
    QComboBox* col1;
    TDropDownCombo* Appname;
    QRadioButton *FromFile, *DDE, *OPC, *ModBus;
    QGroupBox* Panel1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9;

private:
    void sourceChosen();
    QString m_script;
    bool m_scriptEdited = false;
};

// Set-point window ("Уставка"), not modal: the bar's top is the maximum.
class Tpoten : public QDialog {
    Q_OBJECT
public:
    explicit Tpoten(QWidget* parent = nullptr);
    // Opens on variable `variable` of `window`'s table, the bar at `value`.
    void open(TForm1& window, int variable, int value);
    void TBChange();          // run mode: the value follows the bar
    void SpeedButton1Click(); // "OK"
    // The variable the window was opened on, found by its name: 0 once it is
    // gone (a deleted variable's slot holds another one then).
    int variable() const;

    QSpinBox *min, *max;
    QSlider* TB;
    QLineEdit* perem;
    QPushButton* SpeedButton1;
    QLabel* status; // what is known of the last write to a device

private:
    QString valueText() const;
    // The variable takes `text`: at once, or for a device's variable once
    // its device took it.
    void setValue(const QString& text);
    QPointer<TForm1> m_window;
    int m_variable = 0;
    QString m_name;
    bool m_filling = false;
};

// Component text dialog ("Свойство объекта", page "Общие свойства").
class TObj_Prop : public QDialog {
    Q_OBJECT
public:
    explicit TObj_Prop(QWidget* parent = nullptr);
    QTabWidget* pages;
    QPlainTextEdit* Memo;
    // 1 when the dialog was closed with "OK" and its text reads, else 0.
    int AcceptedObjectText() const { return m_accepted; }
    // "OK": a text that does not read is explained and the dialog stays open.
    void accept() override;
    void reject() override;

private:
    int m_accepted = 0;
};

// Two-state picture dialog: the "on" and "off" pictures; a click on either
// chooses a picture file.
class TPicImageVSEditDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPicImageVSEditDlg(QWidget* parent = nullptr);
    TPicture* ImageON;
    TPicture* ImageOFF;
    QPushButton *ButtonON, *ButtonOFF;
    void showPictures();
    // Writes the pictures into the control: "on" also becomes its shown picture.
    void OKBtnClick(TimageVS* target);

private:
    void choose(TPicture* picture);
};

// Variable list ("Список переменных:", "Cвязать объект с переменной:"):
// the caption is set by the caller; OK with an item chosen returns it.
class TSearch_perem : public QDialog {
    Q_OBJECT
public:
    explicit TSearch_perem(QWidget* parent = nullptr);
    QListWidget* ListBoxPerems;
    QLabel* Caption;
    // "Удалить": hidden unless the caller gives it an action.
    QPushButton* DeleteButton;
    // The chosen name; empty when none.
    QString chosen() const;
};

namespace elements {

// The forms above as the scheme windows' element dialogs.
class SchemeDialogForms : public scheme::ISchemeDialogs {
public:
    bool editVariable(scheme::VariableEditorFields& f) override;
    bool editPictureElement(scheme::PictureElementFields& f) override;
    void showSetPoint(TForm1& window, int variable, int value, QPoint at) override;
    bool editComponentText(QString& text, QString* error) override;
    // The one set-point window (made on first use).
    Tpoten* setPointWindow();

private:
    QPointer<Tpoten> m_poten;
};

// Installs the forms for every scheme window (once per process).
void installSchemeDialogs();

} // namespace elements
