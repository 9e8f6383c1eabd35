/*
 * Provides three Qt windows over the alarm model: the stay-on-top alarm list, the dialog for one
 * alarm's properties and the dialog that edits the alarm table. TFormAlarm shows plain text lines
 * and hands the painting of each row to an optional drawer callback through AlarmItemDelegate.
 * TProperty_alarm_dialog copies a TAlarm_Type into its widgets with load and back out with store,
 * keeping the two colours as stored integers shown on swatch frames. TAlarm_edit_dialog works
 * directly on an AlarmTable, whose alarms are numbered from 1, while list rows are numbered from
 * 0, so every call adds 1 to the row.
 */
#include "AlarmWindows.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {
// Unpacks a stored 0x00BBGGRR colour; for example, 0x00336699 gives red 0x99, green 0x66 and blue
// 0x33.
QColor fromStored(qint32 c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
} // namespace

// Owner drawing of the alarm window's items.
class AlarmItemDelegate : public QStyledItemDelegate {
public:
    AlarmItemDelegate(TFormAlarm* w) : QStyledItemDelegate(w), m_w(w) {}
    // The background is filled before either path draws, so a drawer paints onto a cleared row.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QColor text = option.palette.color(QPalette::Text);
        // save/restore keeps pen and font changes made by the drawer from leaking into the next
        // row.
        p->save();
        p->fillRect(option.rect, option.palette.color(QPalette::Base));
        if (m_w->m_drawer) {
            m_w->m_drawer(*p, option.rect, index.row(), option.font, text);
        } else {
            p->setFont(option.font);
            p->setPen(text);
            p->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop, index.data().toString());
        }
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Every row is 16 px high, which matches setUniformItemSizes in the list and fits the 13
        // px font.
        return QSize(option.rect.width(), 16);
    }

private:
    TFormAlarm* m_w;
};

TFormAlarm::TFormAlarm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FormAlarm"));
    setWindowTitle(QStringLiteral("Алармы"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The model has no rows and serves only to give the header its three column labels; the alarm
    // lines live in the separate list widget below it.
    auto* model = new QStandardItemModel(0, 3, this);
    model->setHorizontalHeaderLabels(
        {QStringLiteral("Время"), QStringLiteral("Приоритет"), QStringLiteral("Сообщение")});
    m_header = new QHeaderView(Qt::Horizontal, this);
    m_header->setModel(model);
    m_header->resizeSection(0, 120);
    // The priority column is at least 70 px, or wider if its label needs more.
    m_header->resizeSection(1, qMax(70, m_header->sectionSizeHint(1)));
    m_header->setStretchLastSection(true);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The header height is fixed to its size hint so the list takes all the extra vertical space.
    m_header->setFixedHeight(m_header->sizeHint().height());
    layout->addWidget(m_header);
    ListBox_Alarm = new QListWidget(this);
    ListBox_Alarm->setObjectName(QStringLiteral("ListBox_Alarm"));
    ListBox_Alarm->setUniformItemSizes(true);
    ListBox_Alarm->setSelectionMode(QAbstractItemView::NoSelection);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(13);
    ListBox_Alarm->setFont(f);
    ListBox_Alarm->setItemDelegate(new AlarmItemDelegate(this));
    layout->addWidget(ListBox_Alarm, 1);
    resize(560, 220);
}

void TFormAlarm::setLines(const QStringList& lines)
{
    // Clearing first means row i always shows lines[i], which is the index the drawer receives.
    ListBox_Alarm->clear();
    ListBox_Alarm->addItems(lines);
}

QStringList TFormAlarm::lines() const
{
    QStringList out;
    for (int i = 0; i < ListBox_Alarm->count(); ++i)
        out << ListBox_Alarm->item(i)->text();
    return out;
}

void TFormAlarm::setItemDrawer(ItemDrawer d)
{
    m_drawer = std::move(d);
    // Redraws the rows already shown so a new or cleared drawer takes effect at once; an empty
    // function falls back to plain text.
    ListBox_Alarm->viewport()->update();
}

// ---- TProperty_alarm_dialog --------------------------------------------------

TProperty_alarm_dialog::TProperty_alarm_dialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Property_alarm_dialog"));
    setWindowTitle(QStringLiteral("Свойства аларма"));
    auto* form = new QFormLayout;
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    Alarm_Name = edit("Alarm_Name");
    Alarm_message = edit("Alarm_message");
    Alarm_Uslovie = edit("Alarm_Uslovie");
    Wave_file = edit("Wave_file");
    E_Snatie_alarma = edit("E_Snatie_alarma");
    Alarm_Priority = new QSpinBox(this);
    Alarm_Priority->setObjectName(QStringLiteral("Alarm_Priority"));
    // Priorities outside 1..10 are clamped by the spin box when loaded, so store writes the
    // clamped value back.
    Alarm_Priority->setRange(1, 10);
    CB_Ghurn = new QCheckBox(QStringLiteral("Записывать в журнал событий"), this);
    CB_Ghurn->setObjectName(QStringLiteral("CB_Ghurn"));
    Ispolz_sled_style = new QCheckBox(QStringLiteral("Использовать этот стиль"), this);
    Ispolz_sled_style->setObjectName(QStringLiteral("Ispolz_sled_style"));
    Zhirn = new QCheckBox(QStringLiteral("Жирный"), this);
    Zhirn->setObjectName(QStringLiteral("Zhirn"));
    auto shape = [this](const char* name) {
        auto* s = new QFrame(this);
        s->setObjectName(QLatin1String(name));
        s->setFrameShape(QFrame::Box);
        s->setFixedSize(40, 20);
        s->setAutoFillBackground(true);
        return s;
    };
    Shape_font = shape("Shape_font");
    Shape_backgrnd = shape("Shape_backgrnd");

    form->addRow(QStringLiteral("Имя"), Alarm_Name);
    form->addRow(QStringLiteral("Сообщение"), Alarm_message);
    form->addRow(QStringLiteral("Условие"), Alarm_Uslovie);
    form->addRow(QStringLiteral("Приоритет"), Alarm_Priority);
    form->addRow(QStringLiteral("Звуковой файл"), Wave_file);
    form->addRow(CB_Ghurn);
    form->addRow(QStringLiteral("Сообщение при снятии аларма"), E_Snatie_alarma);
    form->addRow(Ispolz_sled_style);
    form->addRow(Zhirn);
    auto* back = new QPushButton(QStringLiteral("Цвет фона"), this);
    auto* font = new QPushButton(QStringLiteral("Цвет шрифта"), this);
    auto* colours = new QHBoxLayout;
    colours->addWidget(back);
    colours->addWidget(Shape_backgrnd);
    colours->addSpacing(12);
    colours->addWidget(font);
    colours->addWidget(Shape_font);
    colours->addStretch(1);
    form->addRow(colours);
    connect(back, &QPushButton::clicked, this, &TProperty_alarm_dialog::chooseBackColor);
    connect(font, &QPushButton::clicked, this, &TProperty_alarm_dialog::chooseFontColor);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // Paints the swatches with the default colours (white background, black font) until load is
    // called.
    paintShapes();
}

void TProperty_alarm_dialog::paintShapes()
{
    auto paint = [](QFrame* f, qint32 c) {
        QPalette pal = f->palette();
        pal.setColor(QPalette::Window, fromStored(c));
        f->setPalette(pal);
    };
    paint(Shape_backgrnd, m_back);
    paint(Shape_font, m_font);
}

void TProperty_alarm_dialog::load(const TAlarm_Type& a)
{
    Alarm_Name->setText(a.name);
    Alarm_message->setText(a.message);
    Alarm_Uslovie->setText(a.condition);
    Alarm_Priority->setValue(a.priority); // shown within 1..10
    Wave_file->setText(a.soundFile);
    CB_Ghurn->setChecked(a.journal != 0);
    E_Snatie_alarma->setText(a.clearMessage);
    // Style and bold are checked only for exactly 1, whereas the journal flag accepts any nonzero
    // value; after store, a value of 2 in useStyle becomes 0.
    Ispolz_sled_style->setChecked(a.useStyle == 1);
    Zhirn->setChecked(a.bold == 1);
    m_back = a.backColor;
    m_font = a.fontColor;
    paintShapes();
}

TAlarm_Type TProperty_alarm_dialog::store(const TAlarm_Type& from) const
{
    // Starting from a copy keeps every field this dialog does not show.
    TAlarm_Type a = from;
    a.name = Alarm_Name->text();
    a.message = Alarm_message->text();
    a.condition = Alarm_Uslovie->text();
    a.priority = Alarm_Priority->value();
    a.soundFile = Wave_file->text();
    a.journal = CB_Ghurn->isChecked() ? 1 : 0;
    a.clearMessage = E_Snatie_alarma->text();
    a.useStyle = Ispolz_sled_style->isChecked() ? 1 : 0;
    a.bold = Zhirn->isChecked() ? 1 : 0;
    a.backColor = m_back;
    a.fontColor = m_font;
    return a;
}

void TProperty_alarm_dialog::chooseBackColor()
{
    // The choice works on a copy and is committed only when the colour dialog reports success, so
    // a cancelled dialog leaves the swatch unchanged.
    qint32 c = m_back;
    if (kvx::dialogs().colorQuery(c)) {
        m_back = c;
        paintShapes();
    }
}

void TProperty_alarm_dialog::chooseFontColor()
{
    qint32 c = m_font;
    if (kvx::dialogs().colorQuery(c)) {
        m_font = c;
        paintShapes();
    }
}

// ---- TAlarm_edit_dialog -----------------------------------------------------

TAlarm_edit_dialog::TAlarm_edit_dialog(AlarmTable& alarms, QWidget* parent) : QDialog(parent), m_alarms(alarms)
{
    setObjectName(QStringLiteral("Alarm_edit_dialog"));
    setWindowTitle(QStringLiteral("Редактирование алармов"));
    Alarm_Box = new QListWidget(this);
    Alarm_Box->setObjectName(QStringLiteral("Alarm_Box"));
    CB_Show_alarms_zapusk = new QCheckBox(QStringLiteral("Показывать окно алармов сразу при запуске"), this);
    CB_Show_alarms_zapusk->setObjectName(QStringLiteral("CB_Show_alarms_zapusk"));
    auto button = [this](const QString& text, void (TAlarm_edit_dialog::*slot)()) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(button(QStringLiteral("Добавить"), &TAlarm_edit_dialog::AddClick));
    buttons->addWidget(button(QStringLiteral("Удалить"), &TAlarm_edit_dialog::DeleteClick));
    buttons->addWidget(button(QStringLiteral("Изменить"), &TAlarm_edit_dialog::EditClick));
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("OK"), &TAlarm_edit_dialog::OkClick));
    auto* top = new QHBoxLayout;
    top->addWidget(Alarm_Box, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(CB_Show_alarms_zapusk);
    connect(Alarm_Box, &QListWidget::itemDoubleClicked, this, &TAlarm_edit_dialog::EditClick);
    // The start-up flag is written back only in OkClick; closing the dialog any other way leaves
    // it as it was, while table edits are already applied.
    CB_Show_alarms_zapusk->setChecked(m_alarms.ShowAlarmWindowAtStart);
    fillList();
    resize(420, 320);
}

void TAlarm_edit_dialog::fillList()
{
    // The old row is restored only if it still exists; for example, after the last of 3 alarms is
    // deleted, row 2 is not below 2, so no row is selected.
    const int row = Alarm_Box->currentRow();
    Alarm_Box->clear();
    for (int j = 1; j <= m_alarms.count(); ++j)
        Alarm_Box->addItem(m_alarms.alarm(j).name);
    if (row >= 0 && row < Alarm_Box->count())
        Alarm_Box->setCurrentRow(row);
}

void TAlarm_edit_dialog::AddClick()
{
    // With 4 alarms this proposes "Аларм5"; a cancelled query or an empty name adds nothing, but
    // the list is refilled either way.
    QString name = QStringLiteral("Аларм") + QString::number(m_alarms.count() + 1);
    if (kvx::dialogs().inputQuery(QStringLiteral("Введите имя нового аларма"), QString(), name) && !name.isEmpty())
        m_alarms.AddAlarm(name);
    fillList();
}

void TAlarm_edit_dialog::DeleteClick()
{
    const int row = Alarm_Box->currentRow();
    // Deletion happens without confirmation; row 0 removes table alarm 1.
    if (row >= 0)
        m_alarms.DeleteAlarm(row + 1);
    fillList();
}

void TAlarm_edit_dialog::EditClick()
{
    const int row = Alarm_Box->currentRow();
    // The row must exist in both the list and the table before the alarm is read.
    if (row >= 0 && row < m_alarms.count()) {
        const TAlarm_Type a = m_alarms.alarm(row + 1);
        TProperty_alarm_dialog dlg(this);
        dlg.load(a);
        if (dlg.exec() == QDialog::Accepted)
            m_alarms.SetAlarm(row + 1, dlg.store(a));
    }
    fillList();
}

void TAlarm_edit_dialog::OkClick()
{
    m_alarms.ShowAlarmWindowAtStart = CB_Show_alarms_zapusk->isChecked();
    fillList();
    accept();
}
