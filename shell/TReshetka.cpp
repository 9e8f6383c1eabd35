/*
 * Builds the environment settings dialog: the active scheme's grid, the start-up file, database
 * and web-server switches, OPC client options, the user list with password digests, and the DMZ
 * relay role, each on its own tab. fill() loads the widgets from an EnvironmentSettings and an
 * optional grid and keeps a copy in m_filled. settings() starts from that copy and overwrites only
 * the fields the widgets show, so any field with no widget passes through unchanged. OKBtnClick
 * checks the result with checkEnvironmentSettings, passes it and the grid to m_apply when one is
 * set, and closes. Digest cells in the user grid are read-only and change only through a password
 * prompt.
 */
#include "TReshetka.h"

#include "Dialogs.h"
#include "OperatorAccess.h"
#include "Runtime.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Indices of the user grid's columns, in the order of the header labels set in the constructor;
// ColumnCount is the number of columns the grid is created with.
enum Column { LoginColumn, FullNameColumn, PositionColumn, DigestColumn, ColumnCount };

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QSpinBox* spinBox(QWidget* parent, const char* name, int min, int max)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    return s;
}

// QTableWidget::item returns null for a cell that was never given an item, so such cells read as
// empty text here rather than being dereferenced.
QString cellText(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

TReshetka::TReshetka(Runtime& rt, QWidget* parent)
    : QDialog(parent)
    , m_rt(rt)
{
    setObjectName(QStringLiteral("Reshetka"));
    setWindowTitle(QStringLiteral("Параметры окружения"));
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(pages);

    // Scheme grid, start-up, database, web server.
    auto* general = new QWidget(pages);
    auto* generalLayout = new QVBoxLayout(general);
    auto* gridBox = new QGroupBox(QStringLiteral("Решетка активной схемы"), general);
    auto* gridLayout = new QHBoxLayout(gridBox);
    gridLayout->addWidget(new QLabel(QStringLiteral("Шаг решетки:"), gridBox));
    // The grid step spin box accepts 1..1000; fill() disables it when there is no active scheme
    // grid.
    SpinEdit1 = spinBox(gridBox, "SpinEdit1", 1, 1000);
    gridLayout->addWidget(SpinEdit1);
    SpeedButton1 = new QPushButton(QStringLiteral("Цвет решетки"), gridBox);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    gridLayout->addWidget(SpeedButton1);
    // The swatch shows the grid colour through its Window palette role; without autoFillBackground
    // the label would not paint that background. showGridColour() sets it.
    m_colourSwatch = new QLabel(gridBox);
    m_colourSwatch->setObjectName(QStringLiteral("GridColour"));
    m_colourSwatch->setFixedSize(40, 20);
    m_colourSwatch->setAutoFillBackground(true);
    m_colourSwatch->setFrameShape(QFrame::Box);
    gridLayout->addWidget(m_colourSwatch);
    gridLayout->addStretch();
    generalLayout->addWidget(gridBox);

    auto* startBox = new QGroupBox(QStringLiteral("Запуск"), general);
    auto* startLayout = new QVBoxLayout(startBox);
    startLayout->addWidget(new QLabel(QStringLiteral("Автоматически открывающийся файл"), startBox));
    Edit1 = new QLineEdit(startBox);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setPlaceholderText(QStringLiteral("схема .shm или проект .vxp, относительно папки программы"));
    startLayout->addWidget(Edit1);
    CheckBox1 = checkBox(startBox, "CheckBox1", QStringLiteral("Автоматически запускать процесс"));
    startLayout->addWidget(CheckBox1);
    generalLayout->addWidget(startBox);

    auto* dbBox = new QGroupBox(QStringLiteral("База данных"), general);
    auto* dbLayout = new QVBoxLayout(dbBox);
    CreateSQL = checkBox(dbBox, "CreateSQL", QStringLiteral("Создавать временные файлы для базы данных"));
    dbLayout->addWidget(CreateSQL);
    generalLayout->addWidget(dbBox);

    auto* webBox = new QGroupBox(QStringLiteral("Web-сервер"), general);
    auto* webLayout = new QHBoxLayout(webBox);
    UseWebServer = checkBox(webBox, "UseWebServer", QStringLiteral("Использовать Web-сервер"));
    webLayout->addWidget(UseWebServer);
    webLayout->addSpacing(20);
    webLayout->addWidget(new QLabel(QStringLiteral("Порт Web-сервера"), webBox));
    SE_Port_WebServ = spinBox(webBox, "SE_Port_WebServ", 0, 999999);
    webLayout->addWidget(SE_Port_WebServ);
    webLayout->addStretch();
    generalLayout->addWidget(webBox);
    generalLayout->addStretch();
    pages->addTab(general, QStringLiteral("Общие"));

    // OPC client.
    auto* opc = new QWidget(pages);
    auto* opcLayout = new QVBoxLayout(opc);
    AdviceCallback = checkBox(opc, "AdviceCallback", QStringLiteral("Получать данные через AdviseSink"));
    DataCallback = checkBox(opc, "DataCallback", QStringLiteral("Получать данные через DataCallback"));
    ReadSynchronously = checkBox(opc, "ReadSynchronously", QStringLiteral("Синхронное чтение каждую секунду"));
    opcLayout->addWidget(AdviceCallback);
    opcLayout->addWidget(DataCallback);
    opcLayout->addWidget(ReadSynchronously);
    auto* rateLayout = new QHBoxLayout;
    rateLayout->addWidget(new QLabel(QStringLiteral("Интервал обновления"), opc));
    // The OPC update interval is in milliseconds, 100..600000, and the arrows change it by 100.
    OPCUpdRt = spinBox(opc, "OPCUpdRt", 100, 600000);
    OPCUpdRt->setSingleStep(100);
    rateLayout->addWidget(OPCUpdRt);
    rateLayout->addWidget(new QLabel(QStringLiteral("мс"), opc));
    rateLayout->addStretch();
    opcLayout->addLayout(rateLayout);
    LogLog = checkBox(opc, "LogLog", QStringLiteral("Вести расширенный лог по OPC"));
    opcLayout->addWidget(LogLog);
    opcLayout->addStretch();
    pages->addTab(opc, QStringLiteral("OPC"));

    // Users.
    auto* usersPage = new QWidget(pages);
    auto* usersLayout = new QVBoxLayout(usersPage);
    auto* tools = new QHBoxLayout;
    // Each call creates a text-only tool button on the users page and appends it to the tool row,
    // so the buttons appear in the order they are made.
    const auto toolButton = [usersPage, tools](const char* name, const QString& caption) {
        auto* b = new QToolButton(usersPage);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        tools->addWidget(b);
        return b;
    };
    AddUser = toolButton("AddUser", QStringLiteral("Добавить пользователя"));
    ChangePassword = toolButton("ChangePassword", QStringLiteral("изменить пароль пользователя"));
    DeleteUser = toolButton("DeleteUser", QStringLiteral("Удалить пользователя"));
    tools->addStretch();
    usersLayout->addLayout(tools);
    // The grid starts with one row; fill() then sets the row count from the settings.
    StringGrid1 = new QTableWidget(1, ColumnCount, usersPage);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setHorizontalHeaderLabels({QStringLiteral("Логин"), QStringLiteral("Полное имя"),
                                            QStringLiteral("Должность"),
                                            QStringLiteral("Пароль (хэш) нажмите на кнопку \"изменить пароль\"")});
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The digest column takes whatever width is left over; the other three start at fixed widths
    // and can shrink only to 60 pixels.
    StringGrid1->horizontalHeader()->setSectionResizeMode(DigestColumn, QHeaderView::Stretch);
    StringGrid1->setColumnWidth(LoginColumn, 130);
    StringGrid1->setColumnWidth(FullNameColumn, 190);
    StringGrid1->setColumnWidth(PositionColumn, 150);
    StringGrid1->horizontalHeader()->setMinimumSectionSize(60);
    // The dialog filters the grid's events so that keys typed into the digest column open a
    // password prompt (see eventFilter).
    StringGrid1->installEventFilter(this);
    usersLayout->addWidget(StringGrid1);
    ForbidControl = checkBox(usersPage, "ForbidControl",
                             QStringLiteral("Запрещать управление, если пользователь не зарегистрировался"));
    usersLayout->addWidget(ForbidControl);
    pages->addTab(usersPage, QStringLiteral("Список пользователей"));

    // DMZ relay.
    auto* dmz = new QWidget(pages);
    auto* dmzLayout = new QVBoxLayout(dmz);
    UseDmz = checkBox(dmz, "UseDmz", QStringLiteral("Работать с демилитаризированной зоной"));
    dmzLayout->addWidget(UseDmz);
    auto* role = new QGroupBox(QStringLiteral("Кем быть"), dmz);
    role->setObjectName(QStringLiteral("RadioGroup1"));
    auto* roleLayout = new QVBoxLayout(role);
    DmzMaster = new QRadioButton(QStringLiteral("Ведущим"), role);
    DmzMaster->setObjectName(QStringLiteral("DmzMaster"));
    DmzSlave = new QRadioButton(QStringLiteral("Ведомым"), role);
    DmzSlave->setObjectName(QStringLiteral("DmzSlave"));
    roleLayout->addWidget(DmzMaster);
    roleLayout->addWidget(DmzSlave);
    dmzLayout->addWidget(role);
    auto* dmzForm = new QFormLayout;
    DmzPort = spinBox(dmz, "DmzPort", 0, 999999);
    DmzPort->setMaximumWidth(120);
    dmzForm->addRow(QStringLiteral("TCP порт"), DmzPort);
    DmzHost = new QLineEdit(dmz);
    DmzHost->setObjectName(QStringLiteral("DmzHost"));
    DmzHost->setMaximumWidth(260);
    auto* hostLayout = new QHBoxLayout;
    hostLayout->addWidget(DmzHost);
    hostLayout->addWidget(new QLabel(QStringLiteral("(Заполняется, если ведущий)"), dmz));
    hostLayout->addStretch();
    dmzForm->addRow(QStringLiteral("IP-адрес ведомого"), hostLayout);
    dmzLayout->addLayout(dmzForm);
    Button1 = new QPushButton(QStringLiteral("Переделать все переменные под ведомого"), dmz);
    Button1->setObjectName(QStringLiteral("Button1"));
    auto* convertLayout = new QHBoxLayout;
    convertLayout->addWidget(Button1);
    convertLayout->addStretch();
    dmzLayout->addLayout(convertLayout);
    dmzLayout->addStretch();
    pages->addTab(dmz, QStringLiteral("Демилитаризированная зона"));

    // OK is not wired to accept(): OKBtnClick validates first and closes the dialog only when the
    // check passes. Cancel rejects at once, and m_apply is not called.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = buttons->button(QDialogButtonBox::Cancel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    layout->addWidget(buttons);

    connect(OKBtn, &QPushButton::clicked, this, &TReshetka::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QPushButton::clicked, this, &TReshetka::SpeedButton1Click);
    connect(Button1, &QPushButton::clicked, this, &TReshetka::Button1Click);
    connect(AddUser, &QToolButton::clicked, this, &TReshetka::AddUserClick);
    connect(ChangePassword, &QToolButton::clicked, this, &TReshetka::ChangePasswordClick);
    connect(DeleteUser, &QToolButton::clicked, this, &TReshetka::DeleteUserClick);
    // A double-click on a digest cell opens the same password prompt as typing into it, with the
    // row's login in the prompt text.
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column == DigestColumn)
            askRowPassword(row, QStringLiteral("пароль пользователя ") + cellText(StringGrid1, row, LoginColumn));
    });
    // The host is the receiver's: it is typed on the sender.
    const auto roleChanged = [this] { DmzHost->setEnabled(!DmzSlave->isChecked()); };
    // The two radio buttons share a parent, so they are auto-exclusive: checking Slave unchecks
    // Master, and Master's toggled signal alone sees both changes.
    connect(DmzMaster, &QRadioButton::toggled, this, roleChanged);
    resize(900, 540);
}

// `s` is kept whole in m_filled for settings(). Without a grid the grid controls are disabled and
// m_gridColour keeps whatever it held before, while the swatch shows the disabled colour.
void TReshetka::fill(const EnvironmentSettings& s, std::optional<SchemeGrid> grid)
{
    m_filled = s;
    m_hasGrid = grid.has_value();
    SpinEdit1->setEnabled(m_hasGrid);
    SpeedButton1->setEnabled(m_hasGrid);
    if (grid) {
        SpinEdit1->setValue(grid->step);
        m_gridColour = grid->colour;
    }
    showGridColour();
    CheckBox1->setChecked(s.ini.Avtozapusk);
    Edit1->setText(s.ini.Load);
    AdviceCallback->setChecked(s.ini.AdviceCallback);
    DataCallback->setChecked(s.ini.DataCallback);
    ReadSynchronously->setChecked(s.ini.ReadSynchronously);
    OPCUpdRt->setValue(s.ini.OPCUpdateRate);
    CreateSQL->setChecked(s.CreateSQL_Files);
    LogLog->setChecked(s.RashirenLog);

    // The grid always has at least one row: 3 users give 3 rows, and 0 users give one blank row,
    // which settings() then reads back as a single empty user.
    StringGrid1->setRowCount(int(qMax<qsizetype>(s.userRows.size(), 1)));
    for (int r = 0; r < StringGrid1->rowCount(); ++r)
        setUserRow(r, r < s.userRows.size() ? s.userRows[r] : TUsers{});
    ForbidControl->setChecked(s.ForbidControlWithoutLogin);

    UseDmz->setChecked(s.UseDmz);
    // DmzMode 0 checks Master and 1 checks Slave; any other value checks neither. The host field
    // is disabled only for a slave.
    DmzMaster->setChecked(s.DmzMode == 0);
    DmzSlave->setChecked(s.DmzMode == 1);
    DmzHost->setEnabled(s.DmzMode != 1);
    DmzPort->setValue(s.DmzPort);
    DmzHost->setText(s.DmzHost);
    SE_Port_WebServ->setValue(s.WebServerPort);
    UseWebServer->setChecked(s.UseWebServer);
}

EnvironmentSettings TReshetka::settings() const
{
    EnvironmentSettings s = m_filled;
    s.ini.Avtozapusk = CheckBox1->isChecked();
    s.ini.Load = Edit1->text().trimmed();
    s.ini.AdviceCallback = AdviceCallback->isChecked();
    s.ini.DataCallback = DataCallback->isChecked();
    s.ini.ReadSynchronously = ReadSynchronously->isChecked();
    s.ini.OPCUpdateRate = OPCUpdRt->value();
    s.CreateSQL_Files = CreateSQL->isChecked();
    s.RashirenLog = LogLog->isChecked();
    // userRows is rebuilt from every grid row, blank rows included. Reserved is not shown, so it
    // is read back from the login cell's user data, where setUserRow stored it.
    s.userRows.clear();
    for (int r = 0; r < StringGrid1->rowCount(); ++r) {
        TUsers u;
        u.Login = cellText(StringGrid1, r, LoginColumn);
        u.FullName = cellText(StringGrid1, r, FullNameColumn);
        u.Position = cellText(StringGrid1, r, PositionColumn);
        u.Digest = cellText(StringGrid1, r, DigestColumn);
        if (const QTableWidgetItem* item = StringGrid1->item(r, LoginColumn))
            u.Reserved = item->data(Qt::UserRole).toInt();
        s.userRows << u;
    }
    s.ForbidControlWithoutLogin = ForbidControl->isChecked();
    s.UseDmz = UseDmz->isChecked();
    // Neither radio checked (a mode the dialog does not know): kept as it was.
    if (DmzMaster->isChecked())
        s.DmzMode = 0;
    else if (DmzSlave->isChecked())
        s.DmzMode = 1;
    s.DmzPort = DmzPort->value();
    s.DmzHost = DmzHost->text().trimmed();
    s.UseWebServer = UseWebServer->isChecked();
    s.WebServerPort = SE_Port_WebServ->value();
    return s;
}

// Gives nothing when fill() had no grid; otherwise the step from the spin box and the colour from
// the last confirmed pick, or the one fill() gave.
std::optional<SchemeGrid> TReshetka::grid() const
{
    if (!m_hasGrid)
        return std::nullopt;
    return SchemeGrid{SpinEdit1->value(), m_gridColour};
}

// When the check names a problem, a warning is shown and the dialog stays open with every edit
// kept; m_apply is not called in that case.
void TReshetka::OKBtnClick()
{
    const EnvironmentSettings s = settings();
    const QString problem = checkEnvironmentSettings(s);
    if (!problem.isEmpty()) {
        kvx::dialogs().messageBox(problem, windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    if (m_apply)
        m_apply(s, grid());
    accept();
}

// The colour dialog works on a copy, so m_gridColour and the swatch change only when the pick is
// confirmed.
void TReshetka::SpeedButton1Click()
{
    qint32 colour = m_gridColour;
    if (kvx::dialogs().colorQuery(colour)) {
        m_gridColour = colour;
        showGridColour();
    }
}

// Once Yes is answered, every variable of the runtime table (indices 1 through count) is set to
// the DMZ slot at once. This goes straight to m_rt, outside settings(), so closing the dialog with
// Cancel afterwards leaves the change in place.
void TReshetka::Button1Click()
{
    const int answer = kvx::dialogs().messageBox(
        QStringLiteral("Продолжить? После этой процедуры все переменные станут DMZ, обратно не вернёшь."),
        windowTitle(), kvx::MsgIcon::Question, kvx::MbYes | kvx::MbNo);
    if (answer != kvx::MbYes)
        return;
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i)
        vars.at(i).slot = VarType::Dmz;
}

void TReshetka::AddUserClick()
{
    // The new row goes after the last one and becomes the current cell in the login column, ready
    // for typing; its digest starts empty.
    const int row = StringGrid1->rowCount();
    StringGrid1->insertRow(row);
    setUserRow(row, TUsers{});
    StringGrid1->setCurrentCell(row, LoginColumn);
}

// Gives -1 when nothing is selected, even if currentRow() still names a row, so the password and
// delete buttons act only on a row the user has selected.
int TReshetka::selectedUserRow() const
{
    if (!StringGrid1->selectionModel()->hasSelection())
        return -1;
    return StringGrid1->currentRow();
}

void TReshetka::ChangePasswordClick()
{
    const int row = selectedUserRow();
    if (row < 0) {
        kvx::dialogs().showMessage(QStringLiteral("Выделите пользователя в таблице!!!"));
        return;
    }
    askRowPassword(row, QStringLiteral("пароль"));
}

void TReshetka::DeleteUserClick()
{
    const int row = selectedUserRow();
    if (row < 0) {
        kvx::dialogs().showMessage(QStringLiteral("Выделите пользователя в таблице!!!"));
        return;
    }
    StringGrid1->removeRow(row);
    // When the last row is removed a blank one is put back, keeping the one-row minimum that
    // fill() sets up.
    if (StringGrid1->rowCount() == 0) {
        StringGrid1->insertRow(0);
        setUserRow(0, TUsers{});
    }
}

// The digest cell changes only when askNewPassword reports Given; any other result leaves the
// row's existing digest as it was.
void TReshetka::askRowPassword(int row, const QString& prompt)
{
    QString digest;
    if (OperatorAccess::askNewPassword(QStringLiteral("Введите пароль"), prompt, digest)
        == OperatorAccess::NewPassword::Given)
        setDigestCell(row, digest);
}

bool TReshetka::eventFilter(QObject* watched, QEvent* event)
{
    // Typing into the password column asks for the password instead: the
    // column holds digests only, never clear text.
    if (watched == StringGrid1 && event->type() == QEvent::KeyPress && StringGrid1->currentColumn() == DigestColumn) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Only keys whose text starts with a printable character open the prompt; arrows, Tab and
        // other keys with empty or non-printable text fall through to normal handling. Returning
        // true keeps the key from reaching the grid.
        if (!text.isEmpty() && text.at(0).isPrint() && StringGrid1->currentRow() >= 0) {
            const int row = StringGrid1->currentRow();
            askRowPassword(row, QStringLiteral("пароль пользователя ") + cellText(StringGrid1, row, LoginColumn));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// All four cells get new items. Reserved goes into the login item's Qt::UserRole data, which lets
// settings() read it back although no column shows it.
void TReshetka::setUserRow(int row, const TUsers& u)
{
    auto* login = new QTableWidgetItem(u.Login);
    login->setData(Qt::UserRole, u.Reserved);
    StringGrid1->setItem(row, LoginColumn, login);
    StringGrid1->setItem(row, FullNameColumn, new QTableWidgetItem(u.FullName));
    StringGrid1->setItem(row, PositionColumn, new QTableWidgetItem(u.Position));
    setDigestCell(row, u.Digest);
}

// The digest cell is never editable. A non-empty text that isPasswordDigest rejects is shaded and
// gets a tooltip explaining it; an empty one only gets a tooltip; a valid digest is shown plainly.
void TReshetka::setDigestCell(int row, const QString& digest)
{
    auto* item = new QTableWidgetItem(digest);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (!digest.isEmpty() && !isPasswordDigest(digest)) {
        item->setBackground(QColor(255, 190, 190));
        item->setToolTip(QStringLiteral("Это не хэш пароля: с ним войти нельзя. Задайте пароль заново."));
    } else if (digest.isEmpty()) {
        item->setToolTip(QStringLiteral("Пароль не задан: без пароля пользователь не сохранится."));
    }
    StringGrid1->setItem(row, DigestColumn, item);
}

void TReshetka::showGridColour()
{
    // The colour is packed with red in the low byte, green in the next and blue in the third:
    // 0x0000FF gives (255, 0, 0) and 0xFF0000 gives (0, 0, 255). Without a grid the swatch takes
    // the dialog's disabled window colour instead.
    const QColor c(m_gridColour & 0xFF, (m_gridColour >> 8) & 0xFF, (m_gridColour >> 16) & 0xFF);
    QPalette pal = m_colourSwatch->palette();
    pal.setColor(QPalette::Window, m_hasGrid ? c : palette().color(QPalette::Disabled, QPalette::Window));
    m_colourSwatch->setPalette(pal);
}
