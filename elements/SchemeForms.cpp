/*
 * Builds the Qt dialogs that a scheme window uses to edit its elements: a variable editor, a
 * picture and discrete-input editor, a non-modal set-point slider, a component-text editor, an
 * on/off picture chooser and a variable list. Lists that come from outside (OPC servers, Modbus
 * devices and tags, the script editor) are reached only through the ElementDialogSources callbacks
 * kept in one process-wide slot, and each callback may be empty, in which case its feature does
 * nothing. The field dialogs follow a fill, exec, read order driven by editUntilFit, which writes
 * the fields back only once the window's check accepts them. SchemeDialogForms bundles the
 * dialogs, and installSchemeDialogs hands one static instance to TForm1.
 */
#include "SchemeForms.h"
#include "TimageVS.h"

#include <ComponentText.h>
#include <Dialogs.h>
#include <TForm1.h>
#include <Runtime.h>
#include <VariableTable.h>

#include <QButtonGroup>
#include <cstring>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <typename W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Editable combo boxes let the user type a value that is not in the list; the fill methods rely on
// this when they set the edit text.
QComboBox* editableCombo(const char* name)
{
    auto* c = named(new QComboBox, name);
    c->setEditable(true);
    return c;
}

void setComboText(QComboBox* c, const QString& text)
{
    c->setEditText(text);
}

// The picture dialogs' filter (PNG pictures are read as well).
const QString kPictureFilter = kvx::fileFilter(QStringLiteral(
    "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.png)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.png|JPEG Image File (*.jpg)|*.jpg|"
    "JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|"
    "Metafiles (*.wmf)|*.wmf|PNG (*.png)|*.png"));

} // namespace

// ---- Sources of the element dialogs ------------------------------------------------

namespace {
// A function-local static, so the sources exist before first use whatever the order of static
// initialisation; it starts with every callback empty.
ElementDialogSources& sourcesSlot()
{
    static ElementDialogSources s;
    return s;
}

void warnBox(const QString& text) { kvx::dialogs().messageBox(text, QString(), kvx::MsgIcon::Warning, kvx::MbOk); }

const QString kOpcWarning = QStringLiteral(
    "Внимание! Если вы используете Windows 7 или 8, при недостатке прав на запуск ОРС-сервера, приложение может "
    "зависнуть. Если такое происходит, отключите UAC или сначала запустите ОРС-сервер, а затем нажимайте кнопку обзор!");

// The server list of "OPC сервер": the computer's servers, then the project's connections.
bool fillOpcServers(QComboBox* box, const QString& computer)
{
    // With no OPC source installed the list is left as it is, and this still counts as success.
    const ElementDialogSources& src = elementDialogSources();
    if (!src.opcServers)
        return true;
    // The server query may block, so a wait cursor is shown for its duration and removed before
    // any message box appears.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool reached = true;
    const QStringList names = src.opcServers(computer, &reached);
    QGuiApplication::restoreOverrideCursor();
    // An unreachable computer leaves the box's items untouched and reports failure to the caller.
    if (!reached) {
        warnBox(QStringLiteral("Не найден компьютер ") + computer);
        return false;
    }
    // Clearing the combo would also wipe its edit text, so the text is saved first and put back
    // after the new items are added.
    const QString text = box->currentText();
    box->clear();
    box->addItems(names);
    box->setEditText(text);
    return true;
}

// True also for an empty combo, since there are no items to check; callers use this to query the
// servers only until the list holds a real name.
bool onlyBlanks(const QComboBox* box)
{
    for (int i = 0; i < box->count(); ++i)
        if (!box->itemText(i).trimmed().isEmpty())
            return false;
    return true;
}
} // namespace

// Replaces every callback at once; a source left empty in the argument becomes unavailable to all
// dialogs opened afterwards.
void setElementDialogSources(ElementDialogSources sources) { sourcesSlot() = std::move(sources); }
const ElementDialogSources& elementDialogSources() { return sourcesSlot(); }

// ---- TRedTxtDlg -------------------------------------------------------------------

const QStringList& TRedTxtDlg::meterParameters()
{
    // The suggestions in the meter-variable combo; it is editable, so a name not on this list can
    // still be typed.
    static const QStringList names = {
        "ET0PE1", "ET0PE2", "ET0PE3", "ET0PE4", "ET0PE5", "ET0PE6", "ET0PI1", "ET0PI2", "ET0PI3", "ET0PI4",
        "ET0PI5", "ET0PI16", "VOLTA1", "VOLTA2", "VOLTA3", "COS_f1", "SIN_f1", "FREQU1", "CURRE1", "CURRE2",
        "CURRE3", "POWES1", "POWES2", "POWES3", "POWES4", "POWEP1", "POWEP2", "POWEP3", "POWEP4", "POWEQ1",
        "POWEQ2", "POWEQ3", "POWEQ4", "FREQU1", "ET0QE1", "ET0QE2", "ET0QE3", "ET0QE4", "ET0QE5", "ET0QE6",
        "ET0QI1", "ET0QI2", "ET0QI3", "ET0QI4", "ET0QI5", "ET0QI6"};
    return names;
}

// Radio ids are the variable kinds that typeChosen, fill and read switch on: 1, 2, 3, 4, 7, 11,
// 12, 14, 20, 21 and 23. Kind 11 has a radio that stays hidden, so it can only be selected by
// fill.
TRedTxtDlg::TRedTxtDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RedTxtDlg"));
    setWindowTitle(QStringLiteral("Редактор переменной"));
    auto* top = new QVBoxLayout(this);

    auto* names = new QFormLayout;
    Peremennaia = named(new QLineEdit(QStringLiteral("Peremennaia")), "Peremennaia");
    Edt = named(new QLineEdit, "Edt");
    names->addRow(QStringLiteral("Название переменной"), Peremennaia);
    names->addRow(QStringLiteral("Редактируемый текст"), Edt);
    top->addLayout(names);

    auto* types = new QGroupBox(QStringLiteral("Тип переменной:"));
    auto* tl = new QGridLayout(types);
    m_types = new QButtonGroup(this);
    // Each radio joins m_types under its kind id and takes a grid cell, so checkedId() returns the
    // kind directly.
    const auto radio = [&](QRadioButton*& r, const char* name, const QString& text, int type, int row, int col) {
        r = named(new QRadioButton(text), name);
        m_types->addButton(r, type);
        tl->addWidget(r, row, col);
    };
    radio(cons, "cons", QStringLiteral("Константа"), 1, 0, 0);
    radio(FromFile, "FromFile", QStringLiteral("Чтение из файла"), 2, 1, 0);
    FromFile->setToolTip(QStringLiteral("Значение метки берётся из файла"));
    radio(Rdde, "Rdde", QStringLiteral("DDE"), 3, 2, 0);
    radio(Izmer, "Izmer", QStringLiteral("Индикатор замеров"), 4, 3, 0);
    radio(Formul, "Formul", QStringLiteral("Вычисляемая переменная"), 7, 0, 1);
    radio(Modbus, "Modbus", QStringLiteral("Modbus"), 11, 1, 2);
    Modbus->setVisible(false);
    radio(RBce6850, "RBce6850", QStringLiteral("ЦЭ6850"), 12, 1, 1);
    radio(OPC, "OPC", QStringLiteral("OPC"), 14, 2, 1);
    radio(inifile, "inifile", QStringLiteral("ini-файл"), 20, 3, 1);
    radio(RB_Demilit_zone, "RB_Demilit_zone", QStringLiteral("Получатель данных в "), 21, 4, 0);
    tl->addWidget(new QLabel(QStringLiteral("демилитаризиров. зоне")), 5, 0);
    radio(RB_ModBus_New, "RB_ModBus_New", QStringLiteral("Modbus"), 23, 4, 1);
    top->addWidget(types);

    Panel1 = named(new QGroupBox(QStringLiteral("Тип связи")), "Panel1");
    auto* pl = new QGridLayout(Panel1);
    Uzel = named(new QRadioButton(QStringLiteral("Узел")), "Uzel");
    vetv = named(new QRadioButton(QStringLiteral("Ветвь")), "vetv");
    SpinEdit1 = named(new QSpinBox, "SpinEdit1");
    SpinEdit2 = named(new QSpinBox, "SpinEdit2");
    SpinEdit3 = named(new QSpinBox, "SpinEdit3");
    // Wide ranges so that any stored node or branch number can be shown; fill converts their
    // strings with toInt, which gives 0 on text that is not a number.
    for (QSpinBox* sp : {SpinEdit1, SpinEdit2, SpinEdit3})
        sp->setRange(-1000000, 1000000);
    pl->addWidget(Uzel, 0, 0);
    pl->addWidget(vetv, 1, 0);
    pl->addWidget(new QLabel(QStringLiteral("Начало")), 0, 1);
    pl->addWidget(SpinEdit1, 1, 1);
    pl->addWidget(new QLabel(QStringLiteral("Конец\n(номер узла)")), 0, 2);
    pl->addWidget(SpinEdit2, 1, 2);
    pl->addWidget(new QLabel(QStringLiteral("Позиция")), 0, 3);
    pl->addWidget(SpinEdit3, 1, 3);
    top->addWidget(Panel1);

    Tabcon = named(new QTabWidget, "Tabcon");
    auto* source = new QWidget;
    auto* sf = new QGridLayout(source);
    fromfil = named(new QLineEdit, "fromfil");
    Obzor = named(new QPushButton(QStringLiteral("Обзор")), "Obzor");
    Obzor->setAutoDefault(false);
    Appname = named(new TDropDownCombo, "Appname");
    Appname->setEditable(true);
    TopicName = named(new TDropDownCombo, "TopicName");
    TopicName->setEditable(true);
    ItemName = named(new QLineEdit, "ItemName");
    FormulV = named(new QLineEdit, "FormulV");
    strinfile = editableCombo("strinfile");
    for (int i = 1; i <= 10; ++i)
        strinfile->addItem(QString::number(i));
    // The read interval in milliseconds, from 1 to 3,600,000 (one hour) in steps of 100; fill
    // replaces the default of 1000.
    time = named(new QSpinBox, "time");
    time->setRange(1, 3600000);
    time->setSingleStep(100);
    time->setValue(1000);
    time->setSuffix(QStringLiteral(" мс"));
    LabelFile = new QLabel(QStringLiteral("Путь к файлу с данными"));
    LabelSource1 = new QLabel(QStringLiteral("DDE сервер"));
    LabelSource2 = new QLabel(QStringLiteral("DDE TopicName"));
    LabelSource3 = new QLabel(QStringLiteral("DDE ItemName"));
    sf->addWidget(LabelFile, 0, 0);
    sf->addWidget(fromfil, 0, 1);
    sf->addWidget(Obzor, 0, 2);
    sf->addWidget(new QLabel(QStringLiteral("Номер строки")), 1, 0);
    sf->addWidget(strinfile, 1, 1);
    sf->addWidget(new QLabel(QStringLiteral("Интервал считывания\nданных")), 2, 0);
    sf->addWidget(time, 2, 1);
    sf->addWidget(LabelSource1, 3, 0);
    sf->addWidget(Appname, 3, 1, 1, 2);
    sf->addWidget(LabelSource2, 4, 0);
    sf->addWidget(TopicName, 4, 1, 1, 2);
    sf->addWidget(LabelSource3, 5, 0);
    sf->addWidget(ItemName, 5, 1, 1, 2);
    sf->addWidget(new QLabel(QStringLiteral("Формула для вычисляемой переменной")), 6, 0);
    sf->addWidget(FormulV, 6, 1, 1, 2);
    Tabcon->addTab(source, QStringLiteral("Источник"));

    auto* meter = new QWidget;
    auto* mf = new QFormLayout(meter);
    TypeNastr = editableCombo("TypeNastr");
    perem_ce6850 = editableCombo("perem_ce6850");
    perem_ce6850->addItems(meterParameters());
    mf->addRow(QStringLiteral("Тип настроек"), TypeNastr);
    mf->addRow(QStringLiteral("Переменная"), perem_ce6850);
    Tabcon->addTab(meter, QStringLiteral("ЦЭ6850"));

    auto* ini = new QWidget;
    auto* inf = new QFormLayout(ini);
    CbIniName = editableCombo("CbIniName");
    Sect_ini_Name = named(new QLineEdit, "Sect_ini_Name");
    Param_ini_Name = named(new QLineEdit, "Param_ini_Name");
    inf->addRow(QStringLiteral("Имя ini-файла"), CbIniName);
    inf->addRow(QStringLiteral("Имя секции"), Sect_ini_Name);
    inf->addRow(QStringLiteral("Имя параметра"), Param_ini_Name);
    Tabcon->addTab(ini, QStringLiteral("ini-файл"));

    auto* other = new QWidget;
    auto* of = new QFormLayout(other);
    E_rus_Name = named(new QLineEdit, "E_rus_Name");
    CB_Obj_Rus_Name = editableCombo("CB_Obj_Rus_Name");
    CB_Obj_Eng_Name = editableCombo("CB_Obj_Eng_Name");
    CB_Reg_Name = editableCombo("CB_Reg_Name");
    CB_diskr_perem = named(new QCheckBox(QStringLiteral("Дискретная переменная")), "CB_diskr_perem");
    CB_Arch_Ghurnal = named(new QCheckBox(QStringLiteral("Архивировать в журнал")), "CB_Arch_Ghurnal");
    CB_Arch_Izmen = named(new QCheckBox(QStringLiteral("Архивировать по изменению")), "CB_Arch_Izmen");
    CB_Arch_Interval = named(new QCheckBox(QStringLiteral("Архивировать через интервал")), "CB_Arch_Interval");
    CheckBox1 = named(new QCheckBox(QStringLiteral("Видимая переменная")), "CheckBox1");
    CheckBox1->setVisible(false);
    Arch_Zn_period = editableCombo("Arch_Zn_period");
    Arch_Zn_period->addItems({"1", "2", "3", "4", "5", "6", "10", "12", "15", "20", "30"});
    Arch_Ed_Perid = named(new QComboBox, "Arch_Ed_Perid");
    Arch_Ed_Perid->addItems({QStringLiteral("Секунды"), QStringLiteral("Минуты"), QStringLiteral("Часы")});
    of->addRow(QStringLiteral("Русское название переменной:"), E_rus_Name);
    of->addRow(QStringLiteral("Объект. Русское название:"), CB_Obj_Rus_Name);
    of->addRow(QStringLiteral("Объект (группа). Английское название:"), CB_Obj_Eng_Name);
    of->addRow(QStringLiteral("Имя журнала для записи в БД:"), CB_Reg_Name);
    auto* note = new QLabel(QStringLiteral("Заполняется если используется\nфункция архивирования в базу \nданных"));
    of->addRow(note);
    of->addRow(CB_diskr_perem);
    of->addRow(CB_Arch_Ghurnal);
    of->addRow(CB_Arch_Izmen);
    of->addRow(CB_Arch_Interval);
    auto* period = new QGroupBox(QStringLiteral("Интервал архивирования (для всех)"));
    auto* pf = new QFormLayout(period);
    pf->addRow(QStringLiteral("Значение"), Arch_Zn_period);
    pf->addRow(QStringLiteral("Каких единиц"), Arch_Ed_Perid);
    of->addRow(period);
    Tabcon->addTab(other, QStringLiteral("Прочее"));
    top->addWidget(Tabcon);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ScriptButton = buttons->addButton(QStringLiteral("При изменении значения"), QDialogButtonBox::ActionRole);
    ScriptButton->setObjectName(QStringLiteral("ScriptButton"));
    connect(ScriptButton, &QPushButton::clicked, this, &TRedTxtDlg::ScriptClick);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
    // idToggled also fires for the radio being switched off, so only the check of the newly chosen
    // kind updates the form.
    connect(m_types, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            typeChosen();
    });
    connect(Obzor, &QPushButton::clicked, this, &TRedTxtDlg::ObzorClick);
    // The combos call these hooks just before their lists open, so server and tag lists are
    // fetched when needed rather than at construction.
    Appname->OnDropDown = [this] { ServerDropDown(); };
    TopicName->OnDropDown = [this] { TagDropDown(); };
}

// Resets the labels to the DDE wording and then changes them for the chosen kind: kind 4 shows the
// node and branch panel, and kinds 12 and 20 move the tabs to their own pages. With no radio
// checked, checkedId() is -1, which hits the default case.
void TRedTxtDlg::typeChosen()
{
    const int type = m_types->checkedId();
    Panel1->setVisible(type == 4);
    LabelFile->setText(QStringLiteral("Путь к файлу с данными"));
    LabelSource1->setText(QStringLiteral("DDE сервер"));
    LabelSource2->setText(QStringLiteral("DDE TopicName"));
    LabelSource3->setText(QStringLiteral("DDE ItemName"));
    switch (type) {
    case 11:
        LabelSource1->setText(QString());
        LabelSource2->setText(QStringLiteral("Тип регистра"));
        LabelSource3->setText(QStringLiteral("Номер регистра"));
        break;
    case 12:
        Tabcon->setCurrentIndex(1);
        break;
    case 14:
        LabelFile->setText(QStringLiteral("Имя компьютера"));
        LabelSource1->setText(QStringLiteral("OPC сервер"));
        LabelSource2->setText(QStringLiteral("OPC Group+Name"));
        LabelSource3->setText(QString());
        break;
    case 20:
        Tabcon->setCurrentIndex(2);
        break;
    case 23: {
        LabelSource1->setText(QStringLiteral("Имя устройства"));
        LabelSource2->setText(QStringLiteral("Название тэга"));
        LabelSource3->setText(QString());
        // For the Modbus device kind the server combo is refilled with the device names, keeping
        // whatever name is already typed.
        const ElementDialogSources& src = elementDialogSources();
        if (src.modbusDevices) {
            const QString text = Appname->currentText();
            Appname->clear();
            Appname->addItems(src.modbusDevices());
            Appname->setEditText(text);
        }
        break;
    }
    default:
        break;
    }
}

// Under OPC, the browse button opens the connection editor with the server name and the computer
// name from the file field. Every other kind picks a data file.
void TRedTxtDlg::ObzorClick()
{
    if (OPC->isChecked()) {
        const ElementDialogSources& src = elementDialogSources();
        // The warning appears on every browse when no firstOpcBrowse callback exists; otherwise it
        // appears only when that callback returns true.
        if (!src.firstOpcBrowse || src.firstOpcBrowse())
            kvx::dialogs().messageBox(kOpcWarning, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        if (src.editOpcConnection) {
            // An empty answer (no library, or the editor cancelled) keeps the item typed so far.
            const QString item = src.editOpcConnection(Appname->currentText(), fromfil->text());
            if (!item.isEmpty())
                TopicName->setEditText(item);
        }
        return;
    }
    const QString file = kvx::dialogs().openFileName(QString(), QString(), QString());
    if (!file.isEmpty())
        fromfil->setText(file);
}

void TRedTxtDlg::ServerDropDown()
{
    // Servers are queried only under OPC and only while the list holds no real name, so each later
    // drop-down reuses the list already filled.
    if (!OPC->isChecked() || !onlyBlanks(Appname))
        return;
    fillOpcServers(Appname, fromfil->text());
}

void TRedTxtDlg::TagDropDown()
{
    if (!RB_ModBus_New->isChecked())
        return;
    const ElementDialogSources& src = elementDialogSources();
    if (!src.modbusTags)
        return;
    // When the device is not found, the list shows one error entry in place of tags. The typed tag
    // is kept in both cases.
    bool found = false;
    QStringList tags = src.modbusTags(Appname->currentText(), &found);
    if (!found)
        tags = QStringList{QStringLiteral("Ошибка!")};
    const QString text = TopicName->currentText();
    TopicName->clear();
    TopicName->addItems(tags);
    TopicName->setEditText(text);
}

// Passes the current script to the external editor, or a quoted space when there is none, with the
// variable number as its title. The script and its edited flag change only when the editor reports
// success.
void TRedTxtDlg::ScriptClick()
{
    const ElementDialogSources& src = elementDialogSources();
    if (!src.scriptEditor)
        return;
    QString text = m_script.isEmpty() ? QStringLiteral("\" \"") : m_script;
    if (src.scriptEditor(QString::number(m_variable), text)) {
        m_script = text;
        m_scriptEdited = true;
    }
}

// Loads every field from the stored variable, then selects the kind. The order matters: typeChosen
// sets the labels, so the Modbus protocol label for kind 11 and the Appname text must be applied
// after it.
void TRedTxtDlg::fill(const scheme::VariableEditorFields& f)
{
    // These three kinds are enabled again on every fill in case an earlier use of the dialog
    // disabled them.
    cons->setEnabled(true);
    FromFile->setEnabled(true);
    Rdde->setEnabled(true);
    m_variable = f.variable;
    m_font = f.font;
    m_fontColor = f.fontColor;
    Peremennaia->setText(f.Peremennaia);
    Edt->setText(f.Edt);
    E_rus_Name->setText(f.E_rus_Name);
    setComboText(CB_Obj_Rus_Name, f.CB_Obj_Rus_Name);
    setComboText(CB_Obj_Eng_Name, f.CB_Obj_Eng_Name);
    setComboText(CB_Reg_Name, f.CB_Reg_Name);
    Appname->clear();
    Appname->addItems(f.AppnameItems);
    setComboText(Appname, f.Appname);
    setComboText(TopicName, f.TopicName);
    ItemName->setText(f.ItemName);
    setComboText(strinfile, f.strinfile);
    time->setValue(f.time.toInt());
    CheckBox1->setChecked(f.CheckBox1);
    CB_diskr_perem->setChecked(f.CB_diskr_perem);
    CB_Arch_Ghurnal->setChecked(f.CB_Arch_Ghurnal);
    CB_Arch_Izmen->setChecked(f.CB_Arch_Izmen);
    CB_Arch_Interval->setChecked(f.CB_Arch_Interval);
    setComboText(Arch_Zn_period, f.Arch_Zn_period);
    Arch_Ed_Perid->setCurrentIndex(f.Arch_Ed_Perid);
    TypeNastr->clear();
    TypeNastr->addItems(f.TypeNastrItems);
    setComboText(TypeNastr, f.TypeNastr);
    setComboText(perem_ce6850, f.perem_ce6850);
    setComboText(CbIniName, f.CbIniName);
    Sect_ini_Name->setText(f.Sect_ini_Name);
    Param_ini_Name->setText(f.Param_ini_Name);
    fromfil->setText(f.fromfil);
    FormulV->setText(f.FormulV);
    (f.uzel ? Uzel : vetv)->setChecked(true);
    SpinEdit1->setValue(f.SpinEdit1.toInt());
    SpinEdit2->setValue(f.SpinEdit2.toInt());
    SpinEdit3->setValue(f.SpinEdit3.toInt());
    m_script = f.script;
    // A fresh fill starts with the script counted as unedited, so editUntilFit copies a script
    // back only when ScriptClick changed it during this edit.
    m_scriptEdited = false;
    // A kind without a radio of its own selects none.
    if (QAbstractButton* b = m_types->button(f.type)) {
        b->setChecked(true);
    } else {
        // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity
        // is turned off while every radio is cleared and then turned back on.
        m_types->setExclusive(false);
        for (QAbstractButton* r : m_types->buttons())
            r->setChecked(false);
        m_types->setExclusive(true);
    }
    typeChosen();
    if (f.type == 11)
        LabelSource1->setText(QStringLiteral("Тип протокола"));
    // Puts the stored name back in the edit field after typeChosen, which may have refilled this
    // combo for kind 23.
    setComboText(Appname, f.Appname);
}

// Writes every widget back into f. Fields the dialog does not show, such as the font and font
// colour, pass through from the values fill kept.
void TRedTxtDlg::read(scheme::VariableEditorFields& f) const
{
    // With no radio selected the kind stays.
    if (m_types->checkedId() > 0)
        f.type = m_types->checkedId();
    f.Peremennaia = Peremennaia->text();
    f.Edt = Edt->text();
    f.E_rus_Name = E_rus_Name->text();
    f.CB_Obj_Rus_Name = CB_Obj_Rus_Name->currentText();
    f.CB_Obj_Eng_Name = CB_Obj_Eng_Name->currentText();
    f.CB_Reg_Name = CB_Reg_Name->currentText();
    f.Appname = Appname->currentText();
    f.TopicName = TopicName->currentText();
    f.ItemName = ItemName->text();
    f.strinfile = strinfile->currentText();
    f.time = QString::number(time->value());
    f.CheckBox1 = CheckBox1->isChecked();
    f.CB_diskr_perem = CB_diskr_perem->isChecked();
    f.CB_Arch_Ghurnal = CB_Arch_Ghurnal->isChecked();
    f.CB_Arch_Izmen = CB_Arch_Izmen->isChecked();
    f.CB_Arch_Interval = CB_Arch_Interval->isChecked();
    f.Arch_Zn_period = Arch_Zn_period->currentText();
    f.Arch_Ed_Perid = Arch_Ed_Perid->currentIndex();
    f.TypeNastr = TypeNastr->currentText();
    f.perem_ce6850 = perem_ce6850->currentText();
    f.CbIniName = CbIniName->currentText();
    f.Sect_ini_Name = Sect_ini_Name->text();
    f.Param_ini_Name = Param_ini_Name->text();
    f.fromfil = fromfil->text();
    f.FormulV = FormulV->text();
    // The node flag is true unless branch is checked, so a form with neither radio checked reads
    // as node.
    f.uzel = !vetv->isChecked();
    f.SpinEdit1 = QString::number(SpinEdit1->value());
    f.SpinEdit2 = QString::number(SpinEdit2->value());
    f.SpinEdit3 = QString::number(SpinEdit3->value());
    f.font = m_font;
    f.fontColor = m_fontColor;
    f.script = m_script;
    f.scriptEdited = m_scriptEdited;
}

// ---- TRedImage --------------------------------------------------------------------

TRedImage::TRedImage(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RedImage"));
    setWindowTitle(QStringLiteral("Параметры дискретного входа"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    // Adds a label, an edit and a browse button to one grid row and connects the button to a file
    // dialog that fills the edit. Only the two picture rows use the picture filter; the state-file
    // row, named "path", opens with no filter.
    const auto fileRow = [&](int row, QLabel*& label, const QString& text, QLineEdit*& edit, const char* name,
                             QPushButton*& browse, const char* browseName) {
        label = new QLabel(text);
        edit = named(new QLineEdit, name);
        browse = named(new QPushButton(QStringLiteral("Обзор")), browseName);
        form->addWidget(label, row, 0);
        form->addWidget(edit, row, 1);
        form->addWidget(browse, row, 2);
        const bool picture = edit != nullptr && std::strcmp(name, "path") != 0;
        // The lambda captures the edit pointer by value. The reference parameter would not be
        // valid once fileRow returns, so capturing it would leave a dangling reference.
        connect(browse, &QPushButton::clicked, this, [edit, picture] {
            const QString file = kvx::dialogs().openFileName(QString(), QString(), picture ? kPictureFilter : QString());
            if (!file.isEmpty())
                edit->setText(file);
        });
    };
    fileRow(0, Label1, QStringLiteral("Включённое"), Vkl, "Vkl", ObzorVkl, "ObzorVkl");
    fileRow(1, Label2, QStringLiteral("Выключенное"), vikl, "vikl", ObzorVikl, "ObzorVikl");
    fileRow(2, Label3, QStringLiteral("Файл  состояния  Вкл/Выкл"), path, "path", obzpath, "obzpath");
    Label4 = new QLabel(QStringLiteral("Номер строки  "));
    col1 = editableCombo("col1");
    for (int i = 1; i <= 15; ++i)
        col1->addItem(QString::number(i));
    form->addWidget(Label4, 3, 0);
    form->addWidget(col1, 3, 1);
    Label5 = new QLabel(QStringLiteral("Название переменной"));
    DNom = named(new QLineEdit, "DNom");
    form->addWidget(Label5, 4, 0);
    form->addWidget(DNom, 4, 1);
    top->addLayout(form);

    Panel1 = named(new QGroupBox(QStringLiteral("Тип переменной:")), "Panel1");
    auto* pl = new QGridLayout(Panel1);
    FromFile = named(new QRadioButton(QStringLiteral("Чтение из файла")), "FromFile");
    DDE = named(new QRadioButton(QStringLiteral("DDE")), "DDE");
    OPC = named(new QRadioButton(QStringLiteral("OPC")), "OPC");
    ModBus = named(new QRadioButton(QStringLiteral("Modbus")), "ModBus");
    pl->addWidget(FromFile, 0, 0);
    pl->addWidget(DDE, 0, 1);
    pl->addWidget(OPC, 0, 2);
    pl->addWidget(ModBus, 0, 3);
    Label6 = new QLabel;
    Label7 = new QLabel;
    Label8 = new QLabel;
    Label9 = new QLabel;
    FromFile->setToolTip(QStringLiteral("Значение метки берётся из файла"));
    DDE->setToolTip(QStringLiteral("Значение переменной берётся от DDE сервера"));
    Appname = named(new TDropDownCombo, "Appname");
    Appname->setEditable(true);
    Appname->addItem(QStringLiteral("excel"));
    Appname->OnDropDown = [this] { ServerDropDown(); };
    TopicName = named(new QLineEdit, "TopicName");
    ItemName = named(new QLineEdit, "ItemName");
    pl->addWidget(Label6, 1, 0);
    pl->addWidget(Appname, 1, 1, 1, 3);
    pl->addWidget(Label7, 2, 0);
    pl->addWidget(TopicName, 2, 1, 1, 3);
    pl->addWidget(Label8, 3, 0);
    pl->addWidget(ItemName, 3, 1, 1, 3);
    top->addWidget(Panel1);
    top->addWidget(Label9);
    // Any of the four source radios, when switched on, refreshes the labels. Radios switched off
    // do nothing, so the labels are set once per change.
    for (QRadioButton* r : {FromFile, DDE, OPC, ModBus})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                sourceChosen();
        });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ScriptButton = buttons->addButton(QStringLiteral("При изменении значения"), QDialogButtonBox::ActionRole);
    ScriptButton->setObjectName(QStringLiteral("ScriptButton"));
    connect(ScriptButton, &QPushButton::clicked, this, &TRedImage::ScriptClick);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
}

// Under OPC, the state-file row becomes the computer name. Under Modbus, the rows become register
// type and number. Any other choice, including none, shows the DDE wording.
void TRedImage::sourceChosen()
{
    Label3->setText(QStringLiteral("Файл  состояния  Вкл/Выкл"));
    if (OPC->isChecked()) {
        Label3->setText(QStringLiteral("Имя компьютера"));
        Label6->setText(QStringLiteral("OPC сервер"));
        Label7->setText(QStringLiteral("OPC Group+Name"));
        Label8->setText(QString());
    } else if (ModBus->isChecked()) {
        Label6->setText(QString());
        Label7->setText(QStringLiteral("Тип регистра"));
        Label8->setText(QStringLiteral("Номер регистра"));
    } else {
        Label6->setText(QStringLiteral("DDE сервер"));
        Label7->setText(QStringLiteral("DDE TopicName"));
        Label8->setText(QStringLiteral("DDE ItemName"));
    }
}

// For OPC the server list is refilled on every drop-down, using the state-file field as the
// computer name. Unlike the variable editor, it does not check first whether the list already
// holds names.
void TRedImage::ServerDropDown()
{
    if (OPC->isChecked())
        fillOpcServers(Appname, path->text());
}

void TRedImage::ScriptClick()
{
    const ElementDialogSources& src = elementDialogSources();
    if (!src.scriptEditor)
        return;
    QString text = m_script.isEmpty() ? QStringLiteral("\" \"") : m_script;
    // The editor's title is this dialog's window title, which fill sets from the role.
    if (src.scriptEditor(windowTitle(), text)) {
        m_script = text;
        m_scriptEdited = true;
    }
}

// role 0 is a plain picture, showing only its file and variable name. Any other role is a discrete
// input with its on, off and state rows and the source panel. The file and DDE radios are shown
// only for role 1.
void TRedImage::fill(const scheme::PictureElementFields& f)
{
    setWindowTitle(f.role == 0 ? QStringLiteral("Рисунок") : QStringLiteral("Дискретный вход"));
    Vkl->setText(f.Vkl);
    vikl->setText(f.vikl);
    path->setText(f.path);
    col1->setEditText(f.col1);
    DNom->setText(f.DNom);
    Appname->clear();
    // The list always starts with the fixed "excel" item, followed by the servers the caller
    // supplied.
    Appname->addItem(QStringLiteral("excel"));
    Appname->addItems(f.AppnameItems);
    Appname->setEditText(f.Appname);
    TopicName->setText(f.TopicName);
    m_script = f.script;
    m_scriptEdited = false;
    ItemName->setText(f.ItemName);
    // A plain picture shows only its file and name.
    Label1->setText(f.role == 0 ? QStringLiteral("Путь к файлу  рисунка:") : QStringLiteral("Включённое"));
    for (QWidget* w : std::initializer_list<QWidget*>{Label2, vikl, ObzorVikl, Label3, path, obzpath, Label4, col1, Panel1})
        w->setVisible(f.role != 0);
    FromFile->setVisible(f.role == 1);
    DDE->setVisible(f.role == 1);
    // Source kinds use the same ids as the variable editor: 1 file, 2 DDE, 11 Modbus, 14 OPC. Any
    // other kind leaves the radios as they were.
    switch (f.sourceKind) {
    case 1: FromFile->setChecked(true); break;
    case 2: DDE->setChecked(true); break;
    case 11: ModBus->setChecked(true); break;
    case 14: OPC->setChecked(true); break;
    default: break;
    }
    sourceChosen();
}

void TRedImage::read(scheme::PictureElementFields& f) const
{
    f.Vkl = Vkl->text();
    f.vikl = vikl->text();
    f.path = path->text();
    f.col1 = col1->currentText();
    f.DNom = DNom->text();
    f.Appname = Appname->currentText();
    f.TopicName = TopicName->text();
    f.ItemName = ItemName->text();
    f.script = m_script;
    f.scriptEdited = m_scriptEdited;
    // Checked in the order DDE, file, Modbus, OPC, so the first checked radio decides. With none
    // checked the stored kind is kept.
    f.sourceKind = DDE->isChecked() ? 2 : FromFile->isChecked() ? 1 : ModBus->isChecked() ? 11 : OPC->isChecked() ? 14 : f.sourceKind;
}

// ---- Tpoten -----------------------------------------------------------------------

Tpoten::Tpoten(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("poten"));
    setWindowTitle(QStringLiteral("Уставка"));
    setModal(false);
    auto* top = new QHBoxLayout(this);
    TB = named(new QSlider(Qt::Vertical), "TB");
    TB->setToolTip(QStringLiteral("Значение переменной"));
    TB->setTickPosition(QSlider::TicksBothSides);
    TB->setCursor(Qt::PointingHandCursor);
    // With the appearance inverted, the slider's lowest value is at the top. open and valueText
    // mirror the values, so the top of the bar still means the upper limit.
    TB->setInvertedAppearance(true); // the lower limit at the top of the scale
    TB->setRange(0, 100);
    top->addWidget(TB);
    auto* form = new QFormLayout;
    min = named(new QSpinBox, "min");
    max = named(new QSpinBox, "max");
    for (QSpinBox* sp : {min, max})
        sp->setRange(-2147483647, 2147483647);
    min->setValue(0);
    max->setValue(100);
    perem = named(new QLineEdit, "perem");
    perem->setToolTip(QStringLiteral("Имя переменной"));
    form->addRow(QStringLiteral("Верхний \nпредел"), max);
    form->addRow(QStringLiteral("Нижний\nпредел"), min);
    form->addRow(perem);
    SpeedButton1 = named(new QPushButton(QStringLiteral("OK")), "SpeedButton1");
    form->addRow(SpeedButton1);
    status = named(new QLabel, "status");
    status->setWordWrap(true);
    form->addRow(status);
    top->addLayout(form);
    // m_filling is set while open and the write callback load values, so those programmatic moves
    // do not send a set-point.
    connect(TB, &QSlider::valueChanged, this, [this] {
        if (!m_filling)
            TBChange();
    });
    // The bar's ends follow the limits; in run mode the variable's limits too.
    connect(min, &QSpinBox::valueChanged, this, [this](int v) {
        if (m_filling)
            return;
        // Changing the slider's minimum can clamp its value and fire valueChanged. The blocker
        // prevents that clamp from being taken as an operator move that writes a value.
        const QSignalBlocker quiet(TB);
        TB->setMinimum(v);
        // In run mode, editing a limit writes it straight into the variable's range, before OK is
        // pressed.
        if (m_window && m_window->host()->processMode() && m_window->host()->variables().validIndex(m_variable))
            m_window->host()->variables().at(m_variable).RangeLow = v;
    });
    connect(max, &QSpinBox::valueChanged, this, [this](int v) {
        if (m_filling)
            return;
        const QSignalBlocker quiet(TB);
        TB->setMaximum(v);
        if (m_window && m_window->host()->processMode() && m_window->host()->variables().validIndex(m_variable))
            m_window->host()->variables().at(m_variable).RangeHigh = v;
    });
    connect(SpeedButton1, &QPushButton::clicked, this, &Tpoten::SpeedButton1Click);
}

// Binds the window to one variable and shows it non-modally. An invalid index returns without
// showing the window or changing the earlier binding.
void Tpoten::open(TForm1& window, int variable, int value)
{
    VariableTable& vars = window.host()->variables();
    if (!vars.validIndex(variable))
        return;
    const Tx2& v = vars.at(variable);
    m_window = &window;
    m_variable = variable;
    m_name = v.Perem;
    m_filling = true;
    min->setValue(v.RangeLow);
    max->setValue(v.RangeHigh);
    // qMin and qMax keep the range valid even when the stored low limit is above the high one.
    TB->setRange(qMin(v.RangeLow, v.RangeHigh), qMax(v.RangeLow, v.RangeHigh));
    TB->setInvertedAppearance(true); // the top of the bar is the maximum
    // Mirrors the value because the bar is inverted. For example, with low 0, high 100 and a value
    // of 30, the slider is set to 70; valueText then gives 0 + 100 − 70 = 30.
    TB->setValue(v.RangeHigh + v.RangeLow - value);
    perem->setText(v.Perem);
    m_filling = false;
    show();
    raise();
}

// Returns the bound index while it still holds the remembered name. Otherwise it searches by name,
// since the table may have been reordered while the window was open. Returns 0 when no window is
// bound or no name is remembered.
int Tpoten::variable() const
{
    if (!m_window || m_name.isEmpty())
        return 0;
    const VariableTable& vars = m_window->host()->variables();
    if (vars.validIndex(m_variable) && vars.at(m_variable).Perem == m_name)
        return m_variable;
    return vars.indexOf(m_name);
}

QString Tpoten::valueText() const
{
    // Computed in qint64 so that adding the minimum and the maximum of the full int range cannot
    // overflow before the subtraction.
    return QString::number(qint64(min->value()) + TB->maximum() - TB->value());
}

// Slider moves write values only in run mode and only when the host allows control without a
// login. In edit mode moving the bar changes nothing.
void Tpoten::TBChange()
{
    if (!m_window || !m_window->host()->processMode())
        return;
    // Each move is an operator command: without the right to act it writes nothing.
    if (!m_window->host()->controlAllowedWithoutLogin())
        return;
    VariableTable& vars = m_window->host()->variables();
    // Refreshes the index by name before writing, so the value goes to the variable the window
    // shows.
    m_variable = variable();
    if (!vars.validIndex(m_variable))
        return;
    setValue(valueText());
}

// Applies the name and limits from the form, then writes the slider's value and hides the window.
// Any failed check leaves the variable unchanged and the window open.
void Tpoten::SpeedButton1Click()
{
    if (!m_window)
        return;
    VariableTable& vars = m_window->host()->variables();
    m_variable = variable();
    if (!vars.validIndex(m_variable)) {
        kvx::dialogs().messageBox(QStringLiteral("Уставка не изменена: переменной \"%1\" больше нет").arg(m_name),
                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    // A new name follows the variable editor's rules, and the controls bound
    // to the old name follow it.
    const QString name = perem->text();
    const QString oldName = vars.at(m_variable).Perem;
    if (name != oldName) {
        QString problem = VariableTable::checkName(name);
        // An index of 0 from indexOf, or the variable's own index, is not counted as another
        // variable using the name.
        const int other = vars.indexOf(name);
        if (problem.isEmpty() && other != 0 && other != m_variable)
            problem = QStringLiteral("переменная с именем \"%1\" уже есть").arg(name);
        if (!problem.isEmpty()) {
            kvx::dialogs().messageBox(QStringLiteral("Уставка не изменена: ") + problem, QString(), kvx::MsgIcon::Warning,
                                      kvx::MbOk);
            return;
        }
    }
    // The limits are stored before any rename, and they are stored even when the name is
    // unchanged.
    Tx2& v = vars.at(m_variable);
    v.RangeLow = min->value();
    v.RangeHigh = max->value();
    if (v.Perem != name) {
        // Bound controls are renamed first, while the table still holds the old name, and only
        // then is the variable renamed.
        TForm1::RenameBoundVariable(*m_window->host(), oldName, name);
        vars.rename(m_variable, name);
        m_name = name;
    }
    setValue(valueText());
    hide();
}

// A variable that is not on a device takes the text at once and the scheme is redrawn. A device
// variable is written through the host, and the outcome arrives later in the callback.
void Tpoten::setValue(const QString& text)
{
    VariableTable& vars = m_window->host()->variables();
    if (!vars.validIndex(m_variable))
        return;
    if (!isDeviceVariableType(vars.at(m_variable).slot)) {
        vars.at(m_variable).ValueStr = text;
        m_window->MeasureVariableLabel(m_variable);
        m_window->DrawScheme();
        return;
    }
    // A device's variable changes when its device took the value; the bar
    // returns to what the device holds when it did not, and the window says
    // what is known of the write.
    status->clear();
    // The callback may run after this window is deleted or rebound, so it checks a QPointer guard
    // and uses the index captured now rather than m_variable.
    QPointer<Tpoten> self(this);
    const int index = m_variable;
    m_window->host()->writeVariable(index, text, [self, index, text](const WriteResult& r) {
        if (!self || !self->m_window)
            return;
        if (r.taken()) {
            self->status->clear();
        } else {
            self->status->setText(r.sentence(QStringLiteral("Уставка ") + text, QStringLiteral("не записана")));
            VariableTable& vars = self->m_window->host()->variables();
            bool ok = false;
            // When the write was not taken, the slider goes back to the value the table still
            // holds, mirrored the same way as in open. A value that is not an integer leaves the
            // slider where it is.
            const int shown = vars.validIndex(index) ? vars.at(index).ValueStr.toInt(&ok) : 0;
            if (ok) {
                self->m_filling = true;
                self->TB->setValue(self->min->value() + self->TB->maximum() - shown);
                self->m_filling = false;
            }
        }
        self->m_window->MeasureVariableLabel(index);
        self->m_window->DrawScheme();
    });
}

// ---- TObj_Prop --------------------------------------------------------------------

TObj_Prop::TObj_Prop(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Obj_Prop"));
    setWindowTitle(QStringLiteral("Свойство объекта"));
    auto* top = new QVBoxLayout(this);
    pages = new QTabWidget;
    Memo = named(new QPlainTextEdit, "Memo");
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    pages->addTab(Memo, QStringLiteral("Общие свойства"));
    top->addWidget(pages);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
    resize(420, 480);
}

// Keeps the dialog open, with a warning, while the text does not parse as one component object.
// m_accepted is 1 only after a text that parsed.
void TObj_Prop::accept()
{
    elements::TextObject obj;
    QString err;
    if (!elements::parseObject(Memo->toPlainText(), obj, &err)) {
        m_accepted = 0;
        kvx::dialogs().messageBox(err.isEmpty() ? QStringLiteral("Текст компонента не прочитан") : err, QString(),
                                  kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    m_accepted = 1;
    QDialog::accept();
}

void TObj_Prop::reject()
{
    m_accepted = 0;
    QDialog::reject();
}

// ---- TPicImageVSEditDlg -----------------------------------------------------------

TPicImageVSEditDlg::TPicImageVSEditDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PicImageVSEditDlg"));
    setWindowTitle(QStringLiteral("Рисунки включённого и отключённого состояния"));
    ImageON = new TPicture(this);
    ImageON->setObjectName(QStringLiteral("ImageON"));
    ImageOFF = new TPicture(this);
    ImageOFF->setObjectName(QStringLiteral("ImageOFF"));
    auto* top = new QVBoxLayout(this);
    auto* pages = new QTabWidget;
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    ButtonON = named(new QPushButton, "ButtonON");
    ButtonOFF = named(new QPushButton, "ButtonOFF");
    grid->addWidget(new QLabel(QStringLiteral("Включено")), 0, 0, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("Отключено")), 0, 1, Qt::AlignHCenter);
    int col = 0;
    for (QPushButton* b : {ButtonON, ButtonOFF}) {
        b->setMinimumSize(96, 96);
        b->setIconSize(QSize(80, 80));
        b->setAutoDefault(false);
        grid->addWidget(b, 1, col++);
    }
    auto* hint = new QLabel(QStringLiteral("Щёлкните на квадратике под меткой \"Включено\" для выбора \n"
                                           "изображения включенного состояния.\n"
                                           "Щёлкните на квадратике под меткой \"Отключено\" для выбора \n"
                                           "изображения отключенного состояния."));
    grid->addWidget(hint, 2, 0, 1, 2);
    pages->addTab(page, QStringLiteral("Изображение"));
    top->addWidget(pages);
    connect(ButtonON, &QPushButton::clicked, this, [this] { choose(ImageON); });
    connect(ButtonOFF, &QPushButton::clicked, this, [this] { choose(ImageOFF); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
}

void TPicImageVSEditDlg::showPictures()
{
    ButtonON->setText(QString());
    ButtonOFF->setText(QString());
    // The buttons show the current pictures as icons, so a new choice appears on them as soon as
    // it is loaded.
    ButtonON->setIcon(QIcon(QPixmap::fromImage(ImageON->image())));
    ButtonOFF->setIcon(QIcon(QPixmap::fromImage(ImageOFF->image())));
}

// A cancelled file dialog leaves the picture as it is. A file that cannot be loaded reports the
// reason, and the icons are refreshed in both cases.
void TPicImageVSEditDlg::choose(TPicture* picture)
{
    const QString file = kvx::dialogs().openFileName(QString(), QString(), kPictureFilter);
    QString why;
    if (!file.isEmpty() && !picture->loadShownFile(file, &why))
        kvx::dialogs().messageBox(QStringLiteral("Рисунок не прочитан: ") + file + QStringLiteral(": ") + why, QString(),
                                  kvx::MsgIcon::Warning, kvx::MbOk);
    showPictures();
}

void TPicImageVSEditDlg::OKBtnClick(TimageVS* target)
{
    if (!target)
        return;
    // The on picture is also assigned as the control's shown picture, so the control displays the
    // on state after the edit.
    target->PicOn()->assign(*ImageON);
    target->Picture()->assign(*ImageON);
    target->PicOFF()->assign(*ImageOFF);
    target->update();
}

// ---- TSearch_perem ---------------------------------------------------------------

TSearch_perem::TSearch_perem(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Search_perem"));
    auto* top = new QVBoxLayout(this);
    Caption = new QLabel;
    top->addWidget(Caption);
    ListBoxPerems = named(new QListWidget, "ListBoxPerems");
    top->addWidget(ListBoxPerems);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    DeleteButton = named(buttons->addButton(QStringLiteral("Удалить"), QDialogButtonBox::ActionRole), "DeleteButton");
    DeleteButton->hide();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ListBoxPerems, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    top->addWidget(buttons);
    resize(320, 420);
}

// Empty when no item is current, or when the current item is not selected.
QString TSearch_perem::chosen() const
{
    const QListWidgetItem* i = ListBoxPerems->currentItem();
    return i && i->isSelected() ? i->text() : QString();
}

// ---- The forms as the scheme windows' dialogs --------------------------------------

namespace elements {

namespace {

// Shows a field dialog until its fields pass the window's check or it is
// cancelled; a script the dialog stored goes back even when cancelled.
template <typename Dialog, typename Fields>
bool editUntilFit(Dialog& dlg, Fields& f)
{
    // Filled once, before the loop. On each rejected check the dialog opens again with the user's
    // edits, not the stored fields.
    dlg.fill(f);
    for (;;) {
        const bool accepted = kvx::dialogs().execDialog(dlg) == QDialog::Accepted;
        // A script saved in the script editor is copied back before the accept test, so it
        // survives even when the dialog is cancelled.
        if (dlg.scriptEdited()) {
            f.script = dlg.script();
            f.scriptEdited = true;
        }
        if (!accepted)
            return false;
        // Reads into a copy, so f changes only after the check passes. With no check installed,
        // any accepted edit passes.
        Fields edited = f;
        dlg.read(edited);
        const QString problems = f.check ? f.check(edited) : QString();
        if (problems.isEmpty()) {
            f = edited;
            return true;
        }
        warnBox(problems);
    }
}

} // namespace

bool SchemeDialogForms::editVariable(scheme::VariableEditorFields& f)
{
    TRedTxtDlg dlg;
    return editUntilFit(dlg, f);
}

bool SchemeDialogForms::editPictureElement(scheme::PictureElementFields& f)
{
    TRedImage dlg;
    return editUntilFit(dlg, f);
}

// Created on first use without a parent and reused afterwards, so every set-point request goes to
// the same non-modal window.
Tpoten* SchemeDialogForms::setPointWindow()
{
    if (!m_poten)
        m_poten = new Tpoten;
    return m_poten;
}

// Moves the window before open shows it, so it appears at the requested point.
void SchemeDialogForms::showSetPoint(TForm1& window, int variable, int value, QPoint at)
{
    Tpoten* w = setPointWindow();
    w->move(at);
    w->open(window, variable, value);
}

bool SchemeDialogForms::editComponentText(QString& text, QString* error)
{
    TObj_Prop dlg;
    dlg.Memo->setPlainText(text);
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return false;
    const QString edited = dlg.Memo->toPlainText();
    TextObject obj;
    QString err;
    // The text is parsed again after the dialog closes; on failure the caller's text stays
    // unchanged and the reason goes to error when one is given.
    if (!parseObject(edited, obj, &err)) {
        if (error)
            *error = err.isEmpty() ? QStringLiteral("текст компонента не прочитан") : err;
        return false;
    }
    text = edited;
    return true;
}

void installSchemeDialogs()
{
    // A function-local static, so the pointer handed to TForm1 stays valid for the rest of the
    // program; repeated calls register the same object.
    static SchemeDialogForms forms;
    TForm1::setSchemeDialogs(&forms);
}

} // namespace elements
