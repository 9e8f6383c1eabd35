#pragma once
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class TForm1;

// The fields of the scheme window's element dialogs. The window fills them
// from a variable or a drawn element, a dialog form shows and edits them,
// and the window checks and writes them back.
namespace scheme {

// The variable editor ("Редактор переменной").
struct VariableEditorFields {
    int variable = 0;          // the variable number the dialog edits
    int type = 1;              // the type of the chosen radio button (1, 2, 3, 4, 7, 11, 12, 14, 20, 21, 23)
    QString Peremennaia;       // name
    QString Edt;               // label text
    QString fromfil;           // file or computer
    QString FormulV;           // formula
    QString Appname, TopicName, ItemName;
    QStringList AppnameItems;  // old-path Modbus line names
    QString E_rus_Name, CB_Obj_Rus_Name, CB_Obj_Eng_Name, CB_Reg_Name;
    QString CbIniName, Sect_ini_Name, Param_ini_Name;
    QString TypeNastr, perem_ce6850;
    QStringList TypeNastrItems; // meter names
    QString strinfile;         // line number (text: it is checked on OK)
    QString time;              // scan period, ms
    QString Arch_Zn_period;    // archive interval value
    int Arch_Ed_Perid = 0;     // 0 seconds, 1 minutes, 2 hours
    bool CheckBox1 = false;    // visible
    bool CB_diskr_perem = false, CB_Arch_Ghurnal = false, CB_Arch_Izmen = false, CB_Arch_Interval = false;
    bool uzel = true;          // type 4: node ("Узел") or branch ("Ветвь")
    QString SpinEdit1, SpinEdit2, SpinEdit3; // type 4: start, end, position
    QFont font;                // label font
    QColor fontColor;
    QString script;            // on-change script, comma text
    bool scriptEdited = false; // the script editor stored a script (kept even when the dialog is cancelled)
    // The window's check of the edited fields: the problems, one per line;
    // empty when they may be stored. The dialog stays open while it finds one.
    std::function<QString(const VariableEditorFields&)> check;
};

// The picture element dialog ("Параметры дискретного входа").
struct PictureElementFields {
    int element = 0;
    int role = 0;              // 0 picture, 1 discrete input, 2 switch
    QString Vkl, vikl;         // on and off picture files
    QString path;              // state file
    QString col1;              // state line 1..15 (text: checked on OK)
    QString DNom;              // name
    QString Appname, TopicName, ItemName;
    QStringList AppnameItems;
    int sourceKind = 0;        // 1 file, 2 DDE, 11 Modbus, 14 OPC
    QString script;            // on-change script, comma text
    bool scriptEdited = false; // stored at once by the script editor, also when the dialog is cancelled
    std::function<QString(const PictureElementFields&)> check; // as for the variable editor
};

// Dialog forms of the element library, installed by it.
class ISchemeDialogs {
public:
    virtual ~ISchemeDialogs() = default;
    // Modal; false when cancelled.
    virtual bool editVariable(VariableEditorFields& f) = 0;
    virtual bool editPictureElement(PictureElementFields& f) = 0;
    // The set-point window of variable `variable` (not modal) at screen
    // point `at`, its bar at `value` (already whole and within the bounds).
    virtual void showSetPoint(TForm1& window, int variable, int value, QPoint at) = 0;
    // The component text dialog ("Свойство объекта"): false when cancelled,
    // or with the reason in `error` when the edited text does not read.
    virtual bool editComponentText(QString& text, QString* error) = 0;
};

} // namespace scheme
