/*
 * Builds the monitor window and ties it to a ThreadModB exchange thread. Each control change calls
 * pushSettings, which hands the thread a fresh MonitorSettings snapshot. Each exchangeDone result
 * arrives queued on the window's thread in ShowExchange. ShowExchange updates the status and
 * counters and, on success, the bit blocks or the register grid. The write buttons build a
 * WriteCommand, which the thread may refuse while an earlier write is pending. The thread is
 * stopped and waited for both on close and in the destructor.
 */
#include "TForm1.h"

#include "Dialogs.h"
#include "Formats.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kvx::monitor {

// Fills of the indicators and cells: grey for an off bit, green for an on bit or a good link,
// light grey for unused, red for a failed exchange.
QColor colorOff() { return QColor(0x80, 0x80, 0x80); }
QColor colorOn() { return QColor(0x00, 0xFF, 0x00); }
QColor colorUnused() { return QColor(0xC0, 0xC0, 0xC0); }
QColor colorError() { return QColor(0xFF, 0x00, 0x00); }
QColor colorErrorText() { return QColor(0x80, 0x00, 0x00); }

namespace {

constexpr int BitColumns = 8;
constexpr int RegisterColumns = 10;
// 250 / 10 = 25 rows, so the grid has exactly one cell per register.
constexpr int RegisterRows = MaxRegisters / RegisterColumns;  // 25

// Keeps the last colour in the widget's "fill" property and skips the palette change when it
// repeats, since every poll result repaints 240 bit indicators and 250 cells. On the first call
// the property is empty, which never equals a valid colour, so the fill is always set.
void setFill(QWidget* w, const QColor& c)
{
    if (w->property("fill").value<QColor>() == c)
        return;
    w->setProperty("fill", c);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

// Likewise sets the text only when it changed.
void setTextIfChanged(QLabel* l, const QString& t)
{
    if (l->text() != t)
        l->setText(t);
}

QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi, int value)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}

// Items go in before the current text is set, so a non-editable box selects the matching item.
QComboBox* combo(QWidget* parent, const char* name, const QStringList& items, const QString& value, bool editable = false)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(items);
    c->setEditable(editable);
    c->setCurrentText(value);
    return c;
}

// A 14x14 framed square whose background is its fill; auto-fill makes the palette colour visible.
QLabel* indicator(QWidget* parent, const QString& name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFixedSize(14, 14);
    l->setAutoFillBackground(true);
    l->setFrameShape(QFrame::Box);
    setFill(l, colorUnused());
    return l;
}

} // namespace

// With startThread false the window is built without a thread: pushSettings does nothing and both
// write buttons report the pending-write message. The thread starts from the controls' initial
// values, and its results cross threads through a queued connection.
TForm1::TForm1(ThreadModB::LinkFactory factory, bool startThread, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Teskar Light V 1.4.0    Beta "));
    buildUi();
    if (startThread) {
        m_thread = new ThreadModB(currentSettings(), std::move(factory), this);
        connect(m_thread, &ThreadModB::exchangeDone, this, &TForm1::ShowExchange, Qt::QueuedConnection);
        m_thread->start(QThread::LowPriority);
    }
}

TForm1::~TForm1()
{
    stopThread();
}

// stop() then wait() blocks until the thread's run has returned. This runs on close and again in
// the destructor; wait() on a finished thread returns at once.
void TForm1::stopThread()
{
    if (!m_thread)
        return;
    m_thread->stop();
    m_thread->wait();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    stopThread();
    event->accept();
}

void TForm1::buildUi()
{
    auto* root = new QHBoxLayout(this);
    // The settings, bit blocks and write panels are taller than a 1280x800
    // screen: they scroll on their own, so the write panels stay reachable.
    auto* leftHost = new QWidget;
    auto* left = new QVBoxLayout(leftHost);
    left->setContentsMargins(0, 0, 0, 0);
    // The scroll area gets its content only at the end of buildUi, once every left panel is in
    // place, so its minimum width can be taken from the full content.
    auto* leftScroll = new QScrollArea(this);
    leftScroll->setObjectName(QStringLiteral("LeftPanels"));
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftScroll->setWidgetResizable(true);
    root->addWidget(leftScroll);

    // Serial line and device.
    auto* lineBox = new QGroupBox(QStringLiteral("Порт"), this);
    auto* lg = new QGridLayout(lineBox);
    QStringList ports{QStringLiteral("Com1:"), QStringLiteral("Com2:")};
    // Ports 3 to 20 are in the \\.\COMn form. The box is editable, and a name serialDevicePath
    // does not know fails at open.
    for (int n = 3; n <= 20; ++n)
        ports << QStringLiteral("\\\\.\\COM%1").arg(n);
    m_port = combo(lineBox, "ComboBox1", ports, QStringLiteral("Com1:"), true);
    m_baud = combo(lineBox, "ComboBox2",
                   {"38400", "19200", "9600", "4800", "2400", "1200", "300"}, QStringLiteral("9600"));
    m_parity = combo(lineBox, "ComboBox3", {"E", "O", "N", "M", "S"}, QStringLiteral("N"));
    m_dataBits = combo(lineBox, "ComboBox4", {"8", "7"}, QStringLiteral("8"));
    m_stopBits = combo(lineBox, "ComboBox5", {"1", "2"}, QStringLiteral("1"));
    m_address = spin(lineBox, "SpinEdit300", 1, 255, 1);
    // The range matches the clamp applied to time-outs in MonitorLogic.
    m_timeout = spin(lineBox, "Timeout_ms", 0, MaxTimeoutMs, 20);
    m_trace = new QCheckBox(QStringLiteral("Запись обмена в файл"), lineBox);
    m_trace->setObjectName(QStringLiteral("ZapisObmen"));
    lg->addWidget(new QLabel(QStringLiteral("Порт"), lineBox), 0, 0);
    lg->addWidget(m_port, 0, 1);
    lg->addWidget(new QLabel(QStringLiteral("Скорость"), lineBox), 0, 2);
    lg->addWidget(m_baud, 0, 3);
    lg->addWidget(new QLabel(QStringLiteral("Чётность"), lineBox), 0, 4);
    lg->addWidget(m_parity, 0, 5);
    lg->addWidget(new QLabel(QStringLiteral("Биты данных"), lineBox), 1, 0);
    lg->addWidget(m_dataBits, 1, 1);
    lg->addWidget(new QLabel(QStringLiteral("Стоп-биты"), lineBox), 1, 2);
    lg->addWidget(m_stopBits, 1, 3);
    lg->addWidget(new QLabel(QStringLiteral("Адрес устр-ва    "), lineBox), 1, 4);
    lg->addWidget(m_address, 1, 5);
    lg->addWidget(new QLabel(QStringLiteral("Таймаут, мс"), lineBox), 2, 0);
    lg->addWidget(m_timeout, 2, 1);
    lg->addWidget(m_trace, 2, 2, 1, 4);
    left->addWidget(lineBox);

    // Link indicator, status text and exchange counters.
    auto* statusRow = new QHBoxLayout;
    m_link = indicator(this, QStringLiteral("Shape1000"));
    m_link->setFixedSize(18, 18);
    m_status = new QLabel(QStringLiteral(" "), this);
    m_status->setObjectName(QStringLiteral("Label311"));
    m_status->setMinimumWidth(300);
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("LabelCounters"));
    statusRow->addWidget(m_link);
    statusRow->addWidget(m_status, 1);
    left->addLayout(statusRow);
    left->addWidget(m_counters);

    // The two bit blocks.
    auto bitBlock = [this, left](const QString& title, const char* startName, const char* countName,
                                 const char* pollName, const QString& startCaption, int shapeBase, int labelBase,
                                 QSpinBox*& start, QSpinBox*& count, QCheckBox*& poll,
                                 QVector<QLabel*>& shapes, QVector<QLabel*>& labels) {
        // Builds one bit block and returns its controls through the reference parameters.
        auto* box = new QGroupBox(title, this);
        auto* v = new QVBoxLayout(box);
        auto* row = new QHBoxLayout;
        start = spin(box, startName, 1, MaxStart, 1);
        count = spin(box, countName, 1, MaxBits, MaxBits);
        poll = new QCheckBox(QStringLiteral("Опрос"), box);
        poll->setObjectName(QString::fromLatin1(pollName));
        poll->setChecked(true);
        row->addWidget(new QLabel(startCaption, box));
        row->addWidget(start);
        row->addWidget(new QLabel(QStringLiteral("Длина запроса"), box));
        row->addWidget(count);
        row->addWidget(poll);
        row->addStretch();
        v->addLayout(row);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(1);
        for (int n = 1; n <= MaxBits; ++n) {
            // Object names come from the bases: coils get Shape1..Shape120 and
            // Label901..Label1020, inputs Shape121..Shape240 and Label126..Label245, clear of the
            // register row labels Label1..Label25.
            QLabel* s = indicator(box, QStringLiteral("Shape%1").arg(shapeBase + n));
            auto* l = new QLabel(QStringLiteral("   "), box);
            l->setObjectName(QStringLiteral("Label%1").arg(labelBase + n));
            l->setMinimumWidth(38);
            // 8 bits per row, so 15 rows for 120 bits. Each bit takes a shape column and a number
            // column: n = 9 lands in row 1, columns 0 and 1.
            const int r = (n - 1) / BitColumns, c = (n - 1) % BitColumns;
            grid->addWidget(s, r, 2 * c);
            grid->addWidget(l, r, 2 * c + 1);
            shapes.append(s);
            labels.append(l);
        }
        v->addLayout(grid);
        left->addWidget(box);
    };
    bitBlock(QStringLiteral("Катушки (функция 1)"), "SpinEdit106", "SpinEdit107", "CheckBox3",
             QStringLiteral("Нач. регистр  0хххх"), 0, 900, m_coilStart, m_coilCount, m_pollCoils, m_coilShapes,
             m_coilLabels);
    bitBlock(QStringLiteral("Дискретные входы (функция 2)"), "SpinEdit104", "SpinEdit105", "CheckBox2",
             QStringLiteral("Нач. регистр  1хххх"), 120, 125, m_inputStart, m_inputCount, m_pollInputs,
             m_inputShapes, m_inputLabels);

    // Write panels.
    auto* writeBox = new QGroupBox(QStringLiteral("Запись"), this);
    auto* wg = new QGridLayout(writeBox);
    m_writeReg = spin(writeBox, "SpinEdit1", 1, MaxStart, 1);
    m_writeValue = new QLineEdit(QStringLiteral("0"), writeBox);
    m_writeValue->setObjectName(QStringLiteral("E_Write_4xxxx"));
    // Lets eventFilter screen each key typed into the write value.
    m_writeValue->installEventFilter(this);
    m_writeRegButton = new QPushButton(QStringLiteral("Запись"), writeBox);
    m_writeRegButton->setObjectName(QStringLiteral("Button1"));
    m_writeCoil = spin(writeBox, "SpinEdit3", 1, MaxStart, 10);
    m_coilOn = new QCheckBox(QStringLiteral("Вкл"), writeBox);
    m_coilOn->setObjectName(QStringLiteral("CheckBox4"));
    m_coilOn->setChecked(true);
    m_writeCoilButton = new QPushButton(QStringLiteral("Запись"), writeBox);
    m_writeCoilButton->setObjectName(QStringLiteral("Button2"));
    wg->addWidget(new QLabel(QStringLiteral("4xxx"), writeBox), 0, 0);
    wg->addWidget(m_writeReg, 0, 1);
    wg->addWidget(m_writeValue, 0, 2);
    wg->addWidget(m_writeRegButton, 0, 3);
    wg->addWidget(new QLabel(QStringLiteral("0xxx"), writeBox), 1, 0);
    wg->addWidget(m_writeCoil, 1, 1);
    wg->addWidget(m_coilOn, 1, 2);
    wg->addWidget(m_writeCoilButton, 1, 3);
    left->addWidget(writeBox);
    left->addStretch();
    connect(m_writeRegButton, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(m_writeCoilButton, &QPushButton::clicked, this, &TForm1::Button2Click);

    // Registers.
    auto* regBox = new QGroupBox(QStringLiteral("Регистры"), this);
    auto* rv = new QVBoxLayout(regBox);
    auto* rrow = new QHBoxLayout;
    m_regStart = spin(regBox, "SpinEdit301", 1, MaxStart, 1);
    m_regCount = spin(regBox, "SpinEdit302", 1, MaxRegisters, 120);
    m_pollRegs = new QCheckBox(QStringLiteral("Опрос"), regBox);
    m_pollRegs->setObjectName(QStringLiteral("CheckBox1"));
    m_pollRegs->setChecked(true);
    rrow->addWidget(new QLabel(QStringLiteral("Нач. регистр  4хххх"), regBox));
    rrow->addWidget(m_regStart);
    rrow->addWidget(new QLabel(QStringLiteral("Длина запроса"), regBox));
    rrow->addWidget(m_regCount);
    rrow->addWidget(m_pollRegs);
    rrow->addStretch();
    rv->addLayout(rrow);

    auto* typeRow = new QHBoxLayout;
    auto* rg1 = new QGroupBox(QStringLiteral("Тип"), regBox);
    rg1->setObjectName(QStringLiteral("RadioGroup1"));
    auto* rg1l = new QHBoxLayout(rg1);
    // The two radio buttons share a parent and so are exclusive: toggling one toggles the other.
    // One toggled connection below therefore catches every change, and currentSettings reads only
    // m_fn4.
    m_fn4 = new QRadioButton(QStringLiteral("3хххх (ф-я 4)"), rg1);
    m_fn4->setObjectName(QStringLiteral("RB_3xxx_f_4"));
    m_fn3 = new QRadioButton(QStringLiteral("4хххх (ф-я 3)"), rg1);
    m_fn3->setObjectName(QStringLiteral("RB_4xxx_f_3"));
    m_fn3->setChecked(true);
    rg1l->addWidget(m_fn4);
    rg1l->addWidget(m_fn3);
    typeRow->addWidget(rg1);
    auto* rg2 = new QGroupBox(QStringLiteral("Тип вещественного"), regBox);
    rg2->setObjectName(QStringLiteral("RadioGroup2"));
    auto* rg2l = new QHBoxLayout(rg2);
    // Button ids are the DataType codes, so idClicked casts straight back to a format. names must
    // hold DataTypeCount entries in the enum's order.
    auto* formats = new QButtonGroup(this);
    const char* names[] = {"RBUINT16", "RBINT16", "RBUINT32", "RBINT32", "RB16O", "RBFLOAT32"};
    for (int code = 0; code < modbus::DataTypeCount; ++code) {
        const DataType t = static_cast<DataType>(code);
        auto* rb = new QRadioButton(modbus::dataTypeName(t), rg2);
        rb->setObjectName(QString::fromLatin1(names[code]));
        rb->setChecked(code == 0);
        formats->addButton(rb, code);
        rg2l->addWidget(rb);
    }
    // A format change is not sent to the thread; the stored registers are only redrawn in the new
    // format.
    connect(formats, &QButtonGroup::idClicked, this, [this](int id) { setNumberFormat(static_cast<DataType>(id)); });
    typeRow->addWidget(rg2);
    typeRow->addStretch();
    rv->addLayout(typeRow);

    auto* gridHost = new QWidget;
    auto* grid = new QGridLayout(gridHost);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    for (int c = 0; c < RegisterColumns; ++c) {
        auto* h = new QLabel(QStringLiteral("+%1").arg(c), gridHost);
        h->setAlignment(Qt::AlignCenter);
        grid->addWidget(h, 0, c + 1);
    }
    for (int r = 0; r < RegisterRows; ++r) {
        auto* l = new QLabel(gridHost);
        l->setObjectName(QStringLiteral("Label%1").arg(r + 1));
        l->setMinimumWidth(48);
        grid->addWidget(l, r + 1, 0);
        m_rowLabels.append(l);
        for (int c = 0; c < RegisterColumns; ++c) {
            auto* cell = new QLabel(QStringLiteral(" "), gridHost);
            // Cells are numbered row by row, so cell k = r * 10 + c shows register k of the last
            // read block, as showRegisters expects.
            cell->setObjectName(QStringLiteral("StaticText%1").arg(r * RegisterColumns + c + 1));
            cell->setAutoFillBackground(true);
            cell->setFrameShape(QFrame::Panel);
            cell->setFrameShadow(QFrame::Sunken);
            cell->setMinimumWidth(88);
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setFill(cell, colorUnused());
            grid->addWidget(cell, r + 1, c + 1);
            m_cells.append(cell);
        }
    }
    auto* scroll = new QScrollArea(regBox);
    scroll->setWidget(gridHost);
    scroll->setWidgetResizable(true);
    rv->addWidget(scroll, 1);
    root->addWidget(regBox, 1);
    leftScroll->setWidget(leftHost);
    // Content width plus a vertical scroll bar, so the left side never needs horizontal scrolling.
    leftScroll->setMinimumWidth(leftHost->sizeHint().width() + leftScroll->verticalScrollBar()->sizeHint().width());

    // Every setting goes to the thread as soon as it changes.
    for (QComboBox* c : {m_port, m_baud, m_parity, m_dataBits, m_stopBits})
        connect(c, &QComboBox::currentTextChanged, this, &TForm1::pushSettings);
    // Each change sends a whole new snapshot; a spin box being stepped sends every value it passes
    // through.
    for (QSpinBox* s : {m_address, m_timeout, m_coilStart, m_coilCount, m_inputStart, m_inputCount, m_regStart,
                        m_regCount})
        connect(s, &QSpinBox::valueChanged, this, &TForm1::pushSettings);
    for (QCheckBox* c : {m_trace, m_pollCoils, m_pollInputs, m_pollRegs})
        connect(c, &QCheckBox::toggled, this, &TForm1::pushSettings);
    connect(m_fn4, &QRadioButton::toggled, this, &TForm1::pushSettings);

    // Draws the empty grid: with no registers yet, every cell is grey and blank.
    showRegisters();
    // Centred on the screen, and never larger than it: on a smaller screen
    // the window starts at its top left corner, its settings in view.
    resize(1560, 880);
    // The window starts at 1560x880, shrinks to the screen's free area and is centred there. qMax
    // keeps the top left corner on screen when the window fills it.
    if (QScreen* screen = this->screen()) {
        const QRect free = screen->availableGeometry();
        resize(size().boundedTo(free.size()));
        move(QPoint(qMax(free.left(), free.center().x() - width() / 2), qMax(free.top(), free.center().y() - height() / 2)));
    }
}

// A baud that is not a number, or not positive, becomes 9600. tracePath and cyclePauseMs have no
// control and keep their defaults; register function 4 is chosen only by m_fn4.
MonitorSettings TForm1::currentSettings() const
{
    MonitorSettings s;
    s.portName = m_port->currentText().trimmed();
    s.baud = StrToIntDef(m_baud->currentText(), 9600);
    if (s.baud <= 0)
        s.baud = 9600;
    s.parity = m_parity->currentText();
    s.dataBits = StrToIntDef(m_dataBits->currentText(), 8);
    s.stopBits = StrToIntDef(m_stopBits->currentText(), 1);
    s.address = m_address->value();
    s.timeoutMs = m_timeout->value();
    s.trace = m_trace->isChecked();
    s.coilStart = m_coilStart->value();
    s.coilCount = m_coilCount->value();
    s.pollCoils = m_pollCoils->isChecked();
    s.inputStart = m_inputStart->value();
    s.inputCount = m_inputCount->value();
    s.pollInputs = m_pollInputs->isChecked();
    s.registerStart = m_regStart->value();
    s.registerCount = m_regCount->value();
    s.pollRegisters = m_pollRegs->isChecked();
    s.registerFunction = m_fn4->isChecked() ? 4 : 3;
    return s;
}

void TForm1::pushSettings()
{
    if (m_thread)
        m_thread->setSettings(currentSettings());
}

void TForm1::setNumberFormat(DataType format)
{
    m_format = format;
    showRegisters();
}

// Counters are refreshed for every result, good or bad. An empty statusText means success: the
// link indicator turns green and the status is blanked. Otherwise the indicator turns red and the
// text appears in the error colour. Returns whether the result was good.
bool TForm1::statusCheck(const ExchangeResult& r)
{
    showCounters(r);
    const QString text = statusText(r);
    if (text.isEmpty()) {
        setTextIfChanged(m_status, QStringLiteral(" "));
        m_status->setStyleSheet(QString());
        setFill(m_link, colorOn());
        return true;
    }
    setFill(m_link, colorError());
    m_status->setStyleSheet(QStringLiteral("color: %1").arg(colorErrorText().name()));
    setTextIfChanged(m_status, text);
    return false;
}

void TForm1::showCounters(const ExchangeResult& r)
{
    setTextIfChanged(m_counters, QStringLiteral("Обменов: %1, ошибок: %2").arg(r.exchanges).arg(r.failures));
}

// A failed result changes only the status line and counters; the bits or registers last shown stay
// on screen. Blocks other than the five handled here are ignored.
void TForm1::ShowExchange(const ExchangeResult& r)
{
    switch (r.block) {
    case Block::Coils:
    case Block::Inputs:
        if (statusCheck(r))
            showBits(r);
        break;
    case Block::Registers:
        if (statusCheck(r)) {
            // Keeping the registers and their start lets setNumberFormat redraw without waiting
            // for the next poll.
            m_registers = r.registers;
            m_registerStart = r.start;
            showRegisters();
        }
        break;
    case Block::WriteCoil:
    case Block::WriteRegister:
        // After a good write, the blanked status line is replaced by a confirmation naming the
        // coil or register.
        if (statusCheck(r))
            setTextIfChanged(m_status, r.block == Block::WriteCoil
                                           ? QStringLiteral("  Катушка %1 записана").arg(r.start)
                                           : QStringLiteral("  Регистр %1 записан").arg(r.start));
        break;
    default:
        break;
    }
}

// Coil numbers get the leading digit 0 and inputs 1: coil 5 shows "00005", input 5 shows "10005".
// Indicators past the bits received turn grey and lose their number; at most MaxBits are drawn.
void TForm1::showBits(const ExchangeResult& r)
{
    const bool coils = r.block == Block::Coils;
    QVector<QLabel*>& shapes = coils ? m_coilShapes : m_inputShapes;
    QVector<QLabel*>& labels = coils ? m_coilLabels : m_inputLabels;
    const int count = qMin<int>(static_cast<int>(r.bits.size()), MaxBits);
    for (int n = 0; n < MaxBits; ++n) {
        if (n < count) {
            setFill(shapes[n], r.bits[n] ? colorOn() : colorOff());
            setTextIfChanged(labels[n], bitNumberText(coils ? 0 : 1, r.start + n));
        } else {
            setFill(shapes[n], colorUnused());
            setTextIfChanged(labels[n], QStringLiteral("   "));
        }
    }
}

void TForm1::showRegisters()
{
    // Cells in use take the palette's tool-tip background colour.
    const QColor inUse = palette().color(QPalette::ToolTipBase);
    // Each row label is the first register of its row: start 1, row 2 gives 40000 + 1 + 20 =
    // 40021.
    for (int row = 0; row < m_rowLabels.size(); ++row)
        setTextIfChanged(m_rowLabels[row], QString::number(40000 + m_registerStart + row * RegisterColumns));
    for (int k = 0; k < m_cells.size(); ++k) {
        // Cells past the read count turn grey; the odd cell of a 32-bit pair is in use but blank.
        if (k < m_registers.size()) {
            setFill(m_cells[k], inUse);
            setTextIfChanged(m_cells[k], registerCellText(m_format, m_registers, k));
        } else {
            setFill(m_cells[k], colorUnused());
            setTextIfChanged(m_cells[k], QStringLiteral(" "));
        }
    }
}

void TForm1::Button1Click()
{
    // The value is parsed in the format currently selected, so it may take one or two registers.
    const ParsedWrite parsed = parseWriteValue(m_writeValue->text(), m_format);
    if (!parsed.ok()) {
        kvx::dialogs().messageBox(parsed.error, QStringLiteral("Запись регистра"), MsgIcon::Warning, MbOk);
        return;
    }
    WriteCommand c;
    c.block = Block::WriteRegister;
    c.number = m_writeReg->value();
    c.registers = parsed.registers;
    // A missing thread and a refused request both show the same pending-write message.
    if (!m_thread || !m_thread->requestWrite(c))
        kvx::dialogs().messageBox(QStringLiteral("Предыдущая запись ещё не выполнена"),
                                  QStringLiteral("Запись регистра"), MsgIcon::Warning, MbOk);
}

void TForm1::Button2Click()
{
    WriteCommand c;
    c.block = Block::WriteCoil;
    c.number = m_writeCoil->value();
    c.on = m_coilOn->isChecked();
    if (!m_thread || !m_thread->requestWrite(c))
        kvx::dialogs().messageBox(QStringLiteral("Предыдущая запись ещё не выполнена"),
                                  QStringLiteral("Запись катушки"), MsgIcon::Warning, MbOk);
}

// Screens typed keys for the write value; a key whose text is not one printable character passes
// untouched. When filterValueKey returns nothing, the key is swallowed. A changed character, a
// comma mapped to a point, is inserted by hand and the original key swallowed; an unchanged one
// passes on. Pasted text is not filtered here, and parseWriteValue still checks it.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_writeValue && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (text.size() != 1 || !text[0].isPrint())
            return false;  // editing keys (backspace, arrows, ...) pass
        const auto accepted = filterValueKey(m_writeValue->text(), text[0]);
        if (!accepted)
            return true;
        if (*accepted != text[0]) {
            m_writeValue->insert(QString(*accepted));
            return true;
        }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kvx::monitor
