/*
 * Provides the chart parameter dialog that TChartView::Execute opens on its chart, plus the series
 * style picker and the small style pictures that both use. loadChart copies each series into a
 * TGraphViewItem in m_items and a checkable list row; GraphRowDelegate paints the rows from
 * m_items, and the dialog's handlers push changes straight to the chart. Series style, colour,
 * title, order, adding, deleting, visibility and the trend chart's interval, time format, length
 * and expressions apply at once. The axis, legend and period settings apply only when Close finds
 * every number valid. The m_filling flag is set while the code fills or rearranges the list
 * itself, so the itemChanged and value-changed handlers do not write those values back to the
 * chart.
 */
#include "ChartView.h"

#include <Dialogs.h>
#include <Formats.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {

// Fixed height of every series row. sizeHint returns it, and the list's minimum height allows six
// rows plus a 4 px frame: 6 × 22 + 4 = 136 px.
constexpr int kRowHeight = 22;
// Also the click boundary: in editorEvent, a left-button release at x below the row's left edge +
// 16 toggles the row.
constexpr int kCheckWidth = 16; // the tick box left of each row's drawing

// Style code of a series by its kind (a fast line counts as a line).
quint8 rowStyle(kvx::SeriesStyle s)
{
    // Codes 0–3 are what seriesStylePicture draws and what TGraphStyleDialog checks. FastLine and
    // any other kind fall to 0, so a FastLine series shows the line picture and opens the style
    // dialog with Line checked.
    switch (s) {
    case kvx::SeriesStyle::Bar: return 2;
    case kvx::SeriesStyle::Area: return 1;
    case kvx::SeriesStyle::Point: return 3;
    default: return 0;
    }
}

kvx::SeriesStyle styleOfCode(int code)
{
    // Turns a style-dialog code back into a series kind. Code 4 (the FastLine button) is the only
    // one outside rowStyle's range, and anything other than 1–4 gives Line.
    switch (code) {
    case 1: return kvx::SeriesStyle::Area;
    case 2: return kvx::SeriesStyle::Bar;
    case 3: return kvx::SeriesStyle::Point;
    case 4: return kvx::SeriesStyle::FastLine;
    default: return kvx::SeriesStyle::Line;
    }
}

// Applied to the style buttons so that the chosen style also reads in bold, not only as the
// checked button.
void setBold(QWidget* w, bool bold)
{
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

} // namespace

// Draws a 16 × 16 picture on a transparent background for codes 1 (area), 2 (bar) and 3 (points).
// Every other code, including 0 and 4, draws the line picture. The style dialog scales it to 32 ×
// 32, and the row delegate draws it at full size.
QPixmap seriesStylePicture(int style)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0, 0, 128);
    switch (style) {
    case 1: { // area
        // The polygon runs down to the bottom edge at both ends, so the fill covers the area under
        // the curve.
        const QPointF pts[] = {{1, 15}, {1, 10}, {5, 5}, {9, 9}, {14, 3}, {14, 15}};
        p.setPen(ink);
        p.setBrush(QColor(96, 128, 224));
        p.drawPolygon(pts, int(std::size(pts)));
        break;
    }
    case 2: // bar
        p.setPen(ink);
        p.setBrush(QColor(96, 128, 224));
        // With antialiasing on, a 1-pixel pen centred on a .5 coordinate covers whole pixels,
        // which keeps the bar outlines sharp.
        p.drawRect(QRectF(1.5, 8.5, 3, 6));
        p.drawRect(QRectF(6.5, 3.5, 3, 11));
        p.drawRect(QRectF(11.5, 6.5, 3, 8));
        break;
    case 3: // points
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (const QPointF c : {QPointF(3, 11), QPointF(7, 5), QPointF(10, 9), QPointF(13, 3)})
            p.drawEllipse(c, 1.8, 1.8);
        break;
    default: { // line
        const QPointF pts[] = {{1, 13}, {5, 6}, {9, 10}, {14, 2}};
        p.setPen(QPen(ink, 1.6));
        p.drawPolyline(pts, int(std::size(pts)));
        break;
    }
    }
    return pm;
}

// ---- style dialog -------------------------------------------------------------

TGraphStyleDialog::TGraphStyleDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GraphStyleDialog"));
    setWindowTitle(QStringLiteral("Стиль элемента графика"));
    // The group ids are the style codes, so idClicked hands the code straight to setStyle. The
    // group is exclusive by default, so one button at most stays checked.
    auto* group = new QButtonGroup(this);
    auto* row = new QHBoxLayout;
    // Each entry ties a member pointer, an object name, a caption and a style code together. The
    // loop creates the button and stores it through slot, so button(code) can find it later.
    const struct {
        QToolButton** slot;
        const char* name;
        QString caption;
        int code;
    } buttons[] = {
        {&LineBtn, "LineBtn", QStringLiteral("Линия"), 0},
        {&AreaBtn, "AreaBtn", QStringLiteral("Гистограмма"), 1},
        {&BarBtn, "BarBtn", QStringLiteral("Промежутки"), 2},
        {&PointBtn, "PointBtn", QStringLiteral("Точки"), 3},
        {&FastBut, "FastBut", QStringLiteral("FastLine"), 4},
    };
    for (const auto& b : buttons) {
        auto* t = new QToolButton(this);
        t->setObjectName(QString::fromLatin1(b.name));
        t->setText(b.caption);
        t->setIcon(QIcon(seriesStylePicture(b.code).scaled(32, 32)));
        t->setIconSize(QSize(32, 32));
        t->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        t->setCheckable(true);
        t->setAutoRaise(true);
        t->setMinimumWidth(84);
        group->addButton(t, b.code);
        row->addWidget(t);
        // Lets eventFilter treat a double-click on a style button as choose-and-accept.
        t->installEventFilter(this);
        *b.slot = t;
    }
    // The FastLine button keeps code 4 in the group but is never shown. Code 4 can still be
    // selected through setStyle.
    FastBut->hide();
    connect(group, &QButtonGroup::idClicked, this, &TGraphStyleDialog::setStyle);

    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OkBtn);
    bottom->addWidget(CancelBtn);
    auto* all = new QVBoxLayout(this);
    all->addLayout(row);
    all->addLayout(bottom);
    // The dialog takes the size of its buttons and cannot be resized.
    all->setSizeConstraint(QLayout::SetFixedSize);
    // Starts with Line checked. StyleBtnClick then calls setStyle with the row's own code before
    // the dialog is shown.
    setStyle(0);
}

// Maps a code to its button. Any code outside 1–4 gives LineBtn, so the loops over 0..4 always get
// a button.
QToolButton* TGraphStyleDialog::button(int code) const
{
    switch (code) {
    case 1: return AreaBtn;
    case 2: return BarBtn;
    case 3: return PointBtn;
    case 4: return FastBut;
    default: return LineBtn;
    }
}

void TGraphStyleDialog::setStyle(int code)
{
    // Out-of-range codes fall back to Line; for example, setStyle(7) stores 0. The loop then
    // checks and bolds only that code's button and clears the other four.
    m_style = code >= 0 && code <= 4 ? code : 0;
    for (int c = 0; c <= 4; ++c) {
        button(c)->setChecked(c == m_style);
        setBold(button(c), c == m_style);
    }
}

bool TGraphStyleDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The double-clicked button's code becomes the style and the dialog is accepted. Returning
    // true stops the button from handling the double-click itself.
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (int c = 0; c <= 4; ++c)
            if (watched == button(c)) {
                setStyle(c);
                accept();
                return true;
            }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- series rows ------------------------------------------------------------------

// Draws a row: the tick box, the style picture, a box in the series colour
// and the title; a click on the tick box toggles the series' visibility.
class GraphRowDelegate : public QStyledItemDelegate {
public:
    // Keeps the dialog so that paint can read m_items by row number.
    explicit GraphRowDelegate(TGraphViewDialog* dialog) : QStyledItemDelegate(dialog), m_dialog(dialog) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width comes from the default hint, while the height is always kRowHeight whatever
        // the font.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        // A row without a matching item draws nothing. The list and m_items are changed one after
        // the other, so they can briefly differ.
        if (row < 0 || row >= m_dialog->m_items.size())
            return;
        const TGraphViewItem& item = m_dialog->m_items[row];
        const QRect r = option.rect;
        const QWidget* w = option.widget;
        QStyle* st = w ? w->style() : QApplication::style();

        QStyleOptionButton check;
        // A 13 × 13 indicator centred vertically; with 22 px rows its top sits (22 − 13) / 2 = 4
        // px down.
        check.rect = QRect(r.left() + 1, r.top() + (r.height() - 13) / 2, 13, 13);
        // The tick is drawn from item.Visible, not from the list item's check state. addRow,
        // moveRow and the itemChanged handler keep the two the same.
        check.state = QStyle::State_Enabled | (item.Visible ? QStyle::State_On : QStyle::State_Off);
        st->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, p, w);

        // Everything right of the tick box is placed relative to x: the picture at x + 2, the
        // colour box from x + 23 to x + 40, and the text from x + 43. rowDoubleClicked's click
        // ranges are measured against these positions.
        const int x = r.left() + kCheckWidth;
        const QRect body(x, r.top(), r.right() - x + 1, r.height());
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        p->fillRect(body, selected ? pal.highlight() : pal.base());
        p->drawPixmap(x + 2, r.top() + 2, seriesStylePicture(item.Style));
        // The box is inset 2 px at the top and 3 px at the bottom. Its outline is drawn afterwards
        // in the text colour so it contrasts with the selection highlight.
        const QRect box(QPoint(x + 23, r.top() + 2), QPoint(x + 40, r.bottom() - 3));
        p->fillRect(box, colorToQColor(item.Color));
        p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
        p->drawRect(box);
        // The text takes the rest of the row and is cut with "…" when it does not fit.
        const QRect text(x + 43, r.top(), r.right() - x - 43, r.height());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(item.Title, Qt::ElideRight, text.width()));
    }

    bool editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        // Only two events toggle a row: a left-button release inside the tick box strip, or a
        // Space or Select key press. Every other event returns false and goes on to the view.
        bool toggle = false;
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* m = static_cast<QMouseEvent*>(e);
            toggle = m->button() == Qt::LeftButton && m->position().x() < option.rect.left() + kCheckWidth;
        } else if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        if (!toggle)
            return false;
        // Flips the model's check state, not item.Visible. The resulting itemChanged signal is
        // what updates m_items and the series.
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    TGraphViewDialog* m_dialog;
};

// ---- chart parameter dialog ---------------------------------------------------------

TGraphViewDialog::TGraphViewDialog(TChart* chart, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_chart(chart)
{
    // The object names given here and by named below match the member names and can be used to
    // look the widgets up.
    setObjectName(QStringLiteral("GraphViewDialog"));
    setWindowTitle(QStringLiteral("Параметры графика"));

    // Every label made through this helper is kept in m_labels. The buddy gives the label's "&"
    // shortcut its target widget.
    const auto label = [this](const QString& text, QWidget* buddy = nullptr) {
        auto* l = new QLabel(text, this);
        if (buddy)
            l->setBuddy(buddy);
        m_labels << l;
        return l;
    };
    const auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    // Series rows and their buttons.
    ListBox = new QListWidget(this);
    named(ListBox, "ListBox");
    ListBox->setItemDelegate(new GraphRowDelegate(this));
    ListBox->setUniformItemSizes(true);
    ListBox->setMinimumSize(260, 6 * kRowHeight + 4);
    // The viewport filter records the mouse position and sends double-clicks on rows to
    // rowDoubleClicked.
    ListBox->viewport()->installEventFilter(this);
    ListBox->viewport()->setMouseTracking(true);
    SeriesLabel = label(QStringLiteral("Series"), ListBox);
    StyleBtn = new QPushButton(QStringLiteral("&Style..."), this);
    named(StyleBtn, "StyleBtn");
    ColorBtn = new QPushButton(QStringLiteral("&Color..."), this);
    named(ColorBtn, "ColorBtn");
    TitleBtn = new QPushButton(QStringLiteral("&Title..."), this);
    named(TitleBtn, "TitleBtn");
    UpBtn = new QToolButton(this);
    named(UpBtn, "UpBtn");
    UpBtn->setArrowType(Qt::UpArrow);
    UpBtn->setToolTip(QStringLiteral("Move up"));
    DownBtn = new QToolButton(this);
    named(DownBtn, "DownBtn");
    DownBtn->setArrowType(Qt::DownArrow);
    DownBtn->setToolTip(QStringLiteral("Move down"));
    BitBtn1 = new QPushButton(QStringLiteral("Добавить"), this);
    named(BitBtn1, "BitBtn1");
    BitBtn2 = new QPushButton(QStringLiteral("Удалить"), this);
    named(BitBtn2, "BitBtn2");
    CloseBtn = new QPushButton(QStringLiteral("&Close"), this);
    named(CloseBtn, "CloseBtn");
    CloseBtn->setDefault(true);

    // Expressions.
    ListBox1 = new QListWidget(this);
    named(ListBox1, "ListBox1");
    ListBox1->setMinimumWidth(180);
    BitBtn3 = new QPushButton(QStringLiteral("&Имя переменной"), this);
    named(BitBtn3, "BitBtn3");

    // Settings.
    SpinEdit1 = new QSpinBox(this);
    named(SpinEdit1, "SpinEdit1");
    // The update interval in ms for a trend chart; values outside 100..655000 cannot be entered.
    SpinEdit1->setRange(100, 655000);
    Edit1 = new QLineEdit(this);
    named(Edit1, "Edit1");
    SpinEdit2 = new QSpinBox(this);
    named(SpinEdit2, "SpinEdit2");
    SpinEdit2->setRange(0, std::numeric_limits<int>::max());
    Edit2 = new QLineEdit(this);
    named(Edit2, "Edit2");
    Edit2->setReadOnly(true); // the name is shown, not changed here
    Minimum = new QLineEdit(this);
    named(Minimum, "Minimum");
    Maximum = new QLineEdit(this);
    named(Maximum, "Maximum");
    // The key filter limits these two fields to ASCII digits, '-' and a single '.' (see rangeKey).
    for (QLineEdit* e : {Minimum, Maximum})
        e->installEventFilter(this);
    Automatic = new QCheckBox(QStringLiteral("Автоматически изменять диапазоны оси Y"), this);
    named(Automatic, "Automatic");
    AutomaticMaximum = new QCheckBox(QStringLiteral("Автоматически изменять максимум оси Y"), this);
    named(AutomaticMaximum, "AutomaticMaximum");
    AutomaticMinimum = new QCheckBox(QStringLiteral("Автоматически изменять минимум оси Y"), this);
    named(AutomaticMinimum, "AutomaticMinimum");
    Legend = new QCheckBox(QStringLiteral("показывать легенду"), this);
    named(Legend, "Legend");
    SaveAchTOmem = new QCheckBox(QStringLiteral("Сохранять старые значения в памяти"), this);
    named(SaveAchTOmem, "SaveAchTOmem");
    Delitel = new QSpinBox(this);
    named(Delitel, "Delitel");
    // The divisor is limited to 0..65600.
    Delitel->setRange(0, 65600);
    Mask = new QComboBox(this);
    named(Mask, "Mask");
    // The index of the selected item is cast to TChartTimer::TMask in CloseBtnClick and set from
    // it in loadChart, so the item order must match that enum.
    Mask->addItems({QStringLiteral("Часы"), QStringLiteral("Минуты"), QStringLiteral("Секунды")});
    Zn_period = new QComboBox(this);
    named(Zn_period, "Zn_period");
    Zn_period->setEditable(true);
    // Editable, so any text can be typed; CloseBtnClick accepts it only if it parses as an int.
    Zn_period->addItems({"1", "2", "3", "4", "5", "6", "10", "12", "15", "20", "30"});
    Ed_Perid = new QComboBox(this);
    named(Ed_Perid, "Ed_Perid");
    // The index is Period_Type. The two empty entries keep indexes 3 and 4 valid, so such a
    // Period_Type still shows an entry and survives Close.
    Ed_Perid->addItems({QStringLiteral("Секунды"), QStringLiteral("Минуты"), QStringLiteral("Часы"), QString(), QString()});

    // Layout: series at the top left, expressions beside them, the axis
    // and time settings below, "Close" at the bottom right.
    auto* seriesButtons = new QVBoxLayout;
    seriesButtons->addWidget(StyleBtn);
    seriesButtons->addWidget(ColorBtn);
    seriesButtons->addWidget(TitleBtn);
    auto* upDown = new QHBoxLayout;
    upDown->addWidget(UpBtn);
    upDown->addWidget(DownBtn);
    upDown->addStretch();
    seriesButtons->addLayout(upDown);
    seriesButtons->addWidget(BitBtn1);
    seriesButtons->addWidget(BitBtn2);
    seriesButtons->addStretch();
    auto* seriesBox = new QGridLayout;
    seriesBox->addWidget(SeriesLabel, 0, 0);
    seriesBox->addWidget(ListBox, 1, 0);
    seriesBox->addLayout(seriesButtons, 1, 1);
    auto* expressions = new QVBoxLayout;
    expressions->addWidget(ListBox1, 1);
    expressions->addWidget(BitBtn3);
    seriesBox->addLayout(expressions, 1, 2);
    seriesBox->setColumnStretch(0, 3);
    seriesBox->setColumnStretch(2, 2);

    auto* fields = new QGridLayout;
    int r = 0;
    QLabel* intervalLabel = label(QStringLiteral("Интервал обновления мс"), SpinEdit1);
    fields->addWidget(intervalLabel, r, 0);
    fields->addWidget(SpinEdit1, r++, 1);
    // The interval field is hidden but still filled by loadChart and applied by CloseBtnClick and
    // by its valueChanged handler.
    intervalLabel->hide();
    SpinEdit1->hide();
    fields->addWidget(label(QStringLiteral("Имя графика"), Edit2), r, 0);
    fields->addWidget(Edit2, r++, 1);
    fields->addWidget(label(QStringLiteral("Минимум"), Minimum), r, 0);
    fields->addWidget(Minimum, r++, 1);
    fields->addWidget(label(QStringLiteral("Максимум"), Maximum), r, 0);
    fields->addWidget(Maximum, r++, 1);
    fields->addWidget(label(QStringLiteral("Формат времени"), Edit1), r, 0);
    fields->addWidget(Edit1, r++, 1);
    fields->addWidget(label(QStringLiteral("Длина графика"), SpinEdit2), r, 0);
    auto* length = new QHBoxLayout;
    length->addWidget(SpinEdit2, 1);
    length->addWidget(label(QStringLiteral(" в точках")));
    fields->addLayout(length, r++, 1);
    auto* checks = new QVBoxLayout;
    for (QCheckBox* c : {Automatic, AutomaticMaximum, AutomaticMinimum, Legend, SaveAchTOmem})
        checks->addWidget(c);
    checks->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addLayout(fields, 1);
    middle->addSpacing(12);
    middle->addLayout(checks);

    auto* filter = new QGroupBox(QStringLiteral("Фильтр"), this);
    auto* fl = new QGridLayout(filter);
    fl->addWidget(label(QStringLiteral("Правила вывода времени по  оси Х")), 0, 0, 1, 2);
    fl->addWidget(label(QStringLiteral("Делитель"), Delitel), 1, 0);
    fl->addWidget(Delitel, 1, 1);
    fl->addWidget(Mask, 2, 1);
    auto* period = new QGroupBox(QStringLiteral("Период (скорость движения графика)"), this);
    auto* pl = new QGridLayout(period);
    pl->addWidget(label(QStringLiteral("Значение"), Zn_period), 0, 0);
    pl->addWidget(Zn_period, 0, 1);
    pl->addWidget(label(QStringLiteral("Каких единиц"), Ed_Perid), 1, 0);
    pl->addWidget(Ed_Perid, 1, 1);
    auto* groups = new QHBoxLayout;
    groups->addWidget(filter, 1);
    groups->addWidget(period, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(CloseBtn);

    auto* all = new QVBoxLayout(this);
    all->addLayout(seriesBox, 1);
    all->addLayout(middle);
    all->addLayout(groups);
    all->addLayout(bottom);

    connect(StyleBtn, &QPushButton::clicked, this, &TGraphViewDialog::StyleBtnClick);
    connect(ColorBtn, &QPushButton::clicked, this, &TGraphViewDialog::ColorBtnClick);
    connect(TitleBtn, &QPushButton::clicked, this, &TGraphViewDialog::TitleBtnClick);
    connect(UpBtn, &QToolButton::clicked, this, &TGraphViewDialog::UpBtnClick);
    connect(DownBtn, &QToolButton::clicked, this, &TGraphViewDialog::DownBtnClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TGraphViewDialog::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TGraphViewDialog::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TGraphViewDialog::BitBtn3Click);
    connect(CloseBtn, &QPushButton::clicked, this, &TGraphViewDialog::CloseBtnClick);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TGraphViewDialog::BitBtn3Click);

    // Ticking a row shows or hides its series.
    connect(ListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = ListBox->row(item);
        // Ignored while the code fills or reorders the list itself; otherwise loading a hidden
        // series would write its state straight back.
        if (m_filling || row < 0 || row >= m_items.size() || !m_chart)
            return;
        const bool on = item->checkState() == Qt::Checked;
        m_items[row].Visible = on;
        if (TChartSeries* s = m_chart->seriesObject(row))
            s->setActive(on);
        ListBox->viewport()->update();
    });
    // A trend chart element takes these as they change.
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int v) {
        if (TChartTimer* t = timer(); t && !m_filling)
            t->SetInterval(v);
    });
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& v) {
        if (TChartTimer* t = timer(); t && !m_filling)
            t->setTimeFormat(v);
    });
    connect(SpinEdit2, &QSpinBox::valueChanged, this, [this](int v) {
        if (TChartTimer* t = timer(); t && !m_filling)
            t->setDinaGrafika(v);
    });
}

// Null for a chart that is not a TChartTimer. Every timer-only widget and action is gated on this.
TChartTimer* TGraphViewDialog::timer() const
{
    return qobject_cast<TChartTimer*>(m_chart.data());
}

// Reads the series and its wrapper object at seriesIndex and appends one item plus one list row.
// Nothing is added if either lookup fails.
void TGraphViewDialog::addRow(int seriesIndex)
{
    const kvx::ChartSeries* s = m_chart->chart()->series(seriesIndex);
    TChartSeries* o = m_chart->seriesObject(seriesIndex);
    if (!s || !o)
        return;
    TGraphViewItem item;
    item.Title = s->title();
    item.Style = rowStyle(s->style());
    item.Color = o->SeriesColor();
    item.Visible = s->isVisible();
    // The item goes into m_items before the list row exists, so the delegate finds it when the row
    // is first painted.
    m_items << item;
    // The previous flag is restored rather than cleared, so a caller that is already filling stays
    // guarded after this returns.
    const bool filling = m_filling;
    m_filling = true;
    auto* w = new QListWidgetItem(ListBox);
    w->setFlags(w->flags() | Qt::ItemIsUserCheckable);
    w->setCheckState(item.Visible ? Qt::Checked : Qt::Unchecked);
    m_filling = filling;
}

// Rebuilt from Peremens after every add, delete or move of a series, because those change the
// expression list as well.
void TGraphViewDialog::fillExpressions()
{
    ListBox1->clear();
    if (TChartTimer* t = timer())
        ListBox1->addItems(t->Peremens());
}

void TGraphViewDialog::loadChart()
{
    // The list is cleared under the guard so that removing rows triggers no handler.
    m_filling = true;
    m_items.clear();
    ListBox->clear();
    m_filling = false;
    if (!m_chart)
        return;
    for (int i = 0; i < m_chart->seriesCount(); ++i)
        addRow(i);
    if (ListBox->count() > 0)
        ListBox->setCurrentRow(0);

    m_filling = true;
    TChartTimer* t = timer();
    // For a plain chart the timer-only widgets are disabled and keep whatever values they had.
    for (QWidget* w : std::initializer_list<QWidget*>{SpinEdit1, Edit1, SpinEdit2, ListBox1, BitBtn3, SaveAchTOmem,
                                                      Delitel, Mask, Zn_period, Ed_Perid})
        w->setEnabled(t != nullptr);
    if (t) {
        SpinEdit1->setValue(t->Interval());
        Edit1->setText(t->TimeFormat());
        Delitel->setValue(t->Delitel());
        Mask->setCurrentIndex(int(t->Mask()));
        SaveAchTOmem->setChecked(t->SaveOldArchToMem());
        // An out-of-range Period_Type shows no selection (index −1). CloseBtnClick writes
        // Period_Type only for an index ≥ 0, so the stored value is then left as it was.
        Ed_Perid->setCurrentIndex(t->Period_Type() >= 0 && t->Period_Type() < Ed_Perid->count() ? t->Period_Type() : -1);
        Zn_period->setCurrentText(QString::number(t->Period_Val()));
        SpinEdit2->setValue(t->DinaGrafika());
    }
    fillExpressions();

    Edit2->setText(m_chart->objectName());
    // Only the left (Y) axis settings are shown and edited here.
    const kvx::AxisSettings left = m_chart->chart()->axis(kvx::ChartAxis::Left);
    Automatic->setChecked(left.automatic);
    AutomaticMaximum->setChecked(left.automaticMaximum);
    AutomaticMinimum->setChecked(left.automaticMinimum);
    Minimum->setText(kvx::FloatToStr(left.minimum));
    Maximum->setText(kvx::FloatToStr(left.maximum));
    Legend->setChecked(m_chart->chart()->isLegendVisible());
    m_filling = false;
}

// Only lRussian changes the captions. Any other value keeps the English texts from the constructor
// for the series part of the dialog.
void TGraphViewDialog::setLanguage(int language)
{
    m_language = language;
    if (language != TChartView::lRussian)
        return;
    setWindowTitle(QStringLiteral("Вид графика"));
    SeriesLabel->setText(QStringLiteral("Названия линий"));
    StyleBtn->setText(QStringLiteral("&Стиль..."));
    ColorBtn->setText(QStringLiteral("&Цвет..."));
    TitleBtn->setText(QStringLiteral("&Имя..."));
    CloseBtn->setText(QStringLiteral("&Закрыть"));
    UpBtn->setToolTip(QStringLiteral("Вверх"));
    DownBtn->setToolTip(QStringLiteral("Вниз"));
}

// Returns −1 when there is no chart, no current row, or the row lies beyond either m_items or the
// chart's series count. Every per-row action returns early on −1.
int TGraphViewDialog::selectedRow() const
{
    const int row = ListBox->currentRow();
    return m_chart && row >= 0 && row < m_items.size() && row < m_chart->seriesCount() ? row : -1;
}

// Opens the style picker on the selected row's current code.
void TGraphViewDialog::StyleBtnClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    TGraphStyleDialog dlg(this);
    dlg.setStyle(m_items[row].Style);
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return; // nothing changes, the points stay
    m_items[row].Style = quint8(dlg.style());
    // A series of the new kind in the old one's place, with its title,
    // colour and visibility; the points of every series start again.
    m_chart->ChangeSeriesStyle(row, styleOfCode(dlg.style()));
    // Every series loses its points, not just the restyled one.
    m_chart->chart()->clearSeries();
    if (TChartTimer* t = timer())
        m_chart->chart()->setAxisRange(kvx::ChartAxis::Bottom, 0, t->DinaGrafika());
    ListBox->viewport()->update();
}

// colorQuery edits the colour in place and returns false on cancel. In that case, or without a
// series object, neither the row nor the series changes.
void TGraphViewDialog::ColorBtnClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    TChartSeries* s = m_chart->seriesObject(row);
    qint32 colour = m_items[row].Color;
    if (!s || !kvx::dialogs().colorQuery(colour))
        return;
    m_items[row].Color = colour;
    s->setSeriesColor(colour);
    ListBox->viewport()->update();
}

// Works like ColorBtnClick: the title is changed in place by the input box and applied only when
// it returns true.
void TGraphViewDialog::TitleBtnClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    TChartSeries* s = m_chart->seriesObject(row);
    QString title = m_items[row].Title;
    if (!s || !kvx::dialogs().inputQuery(QStringLiteral("Название элемента"), QStringLiteral("Введите название элемента:"), title))
        return;
    m_items[row].Title = title;
    s->setTitle(title);
    ListBox->viewport()->update();
}

// Both positions must be valid in the list, in m_items and in the chart. For example, Up on row 0
// asks for row −1 and does nothing, and so does any move with fewer than two rows.
void TGraphViewDialog::moveRow(int from, int to)
{
    if (!m_chart || ListBox->count() < 2 || from < 0 || to < 0 || from >= m_items.size() || to >= m_items.size()
        || from >= m_chart->seriesCount() || to >= m_chart->seriesCount())
        return;
    // A trend chart element's expression moves with its series.
    m_chart->MoveSeries(from, to);
    m_items.swapItemsAt(from, to);
    m_filling = true;
    // Check states are swapped under the guard. Each series moved together with its own active
    // state, so the itemChanged handler must not set it again.
    const Qt::CheckState a = ListBox->item(from)->checkState();
    ListBox->item(from)->setCheckState(ListBox->item(to)->checkState());
    ListBox->item(to)->setCheckState(a);
    m_filling = false;
    ListBox->setCurrentRow(to);
    // MoveSeries reorders a trend chart's expressions, so the expression list is rebuilt.
    fillExpressions();
    ListBox->viewport()->update();
}

void TGraphViewDialog::UpBtnClick()
{
    const int row = ListBox->currentRow();
    moveRow(row, row - 1);
}

void TGraphViewDialog::DownBtnClick()
{
    const int row = ListBox->currentRow();
    moveRow(row, row + 1);
}

// Adds a FastLine series, which rowStyle shows as code 0 with the line picture.
void TGraphViewDialog::BitBtn1Click()
{
    if (!m_chart)
        return;
    // A trend chart element also gets an empty expression for it.
    m_chart->AddSeries(kvx::SeriesStyle::FastLine);
    fillExpressions();
    // The new series is the last one, so its row is appended at the end.
    addRow(m_chart->seriesCount() - 1);
}

void TGraphViewDialog::BitBtn2Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // The title is read first because the item is gone by the time the message is shown.
    const QString title = m_items[row].Title;
    // A trend chart element's expression goes with its series; the row
    // goes too, so that the rows left still name their own series.
    m_chart->DeleteSeries(row);
    m_filling = true;
    m_items.removeAt(row);
    // takeItem detaches the row and hands it over, so it is deleted here; this runs under the
    // guard.
    delete ListBox->takeItem(row);
    m_filling = false;
    fillExpressions();
    kvx::dialogs().showMessage(QStringLiteral("Линия ") + title
                               + QStringLiteral(" удалилась. Теперь надо закрыть окно и открыть его заново!"));
}

// Also runs on a double-click in the expression list. It edits the selected expression and writes
// the whole list back through setPeremens; cancelling the input box changes nothing.
void TGraphViewDialog::BitBtn3Click()
{
    TChartTimer* t = timer();
    const int i = ListBox1->currentRow();
    if (!t || i < 0 || i >= t->Peremens().size())
        return;
    QString text = t->Peremens().at(i);
    if (!kvx::dialogs().inputQuery(QStringLiteral("Название переменной"), QStringLiteral("Введите название переменной:"), text))
        return;
    QStringList list = t->Peremens();
    list[i] = text;
    t->setPeremens(list);
    ListBox1->item(i)->setText(text);
}

// The row is selected first, so the actions below act on it. x is measured from the viewport's
// left edge: 18–36 covers the picture (16 + 2 = 18), 39–55 the colour box (16 + 23 = 39), and
// above 58 the text (16 + 43 = 59). Clicks in the gaps only select the row.
void TGraphViewDialog::rowDoubleClicked(int row, int x)
{
    if (row < 0 || row >= m_items.size())
        return;
    ListBox->setCurrentRow(row);
    if (x >= 18 && x <= 36)
        StyleBtnClick();
    else if (x >= 39 && x <= 55)
        ColorBtnClick();
    else if (x > 58)
        TitleBtnClick();
}

// Without a chart the dialog is rejected and nothing is read.
void TGraphViewDialog::CloseBtnClick()
{
    if (!m_chart) {
        reject();
        return;
    }
    TChartTimer* t = timer();
    // Every number is read before anything is applied.
    double maximum = 0, minimum = 0;
    qint64 periodVal = 0;
    // Only the first invalid field is reported. For example, Maximum "abc" gives the Maximum
    // message and Minimum is not checked. The dialog then stays open with nothing applied.
    QString bad;
    if (!kvx::TryStrToFloat(Maximum->text(), maximum) || !std::isfinite(maximum))
        bad = QStringLiteral("Максимум: \"%1\" не число").arg(Maximum->text());
    else if (!kvx::TryStrToFloat(Minimum->text(), minimum) || !std::isfinite(minimum))
        bad = QStringLiteral("Минимум: \"%1\" не число").arg(Minimum->text());
    else if (t && (!kvx::TryStrToInt(Zn_period->currentText(), periodVal) || periodVal < std::numeric_limits<int>::min()
                   || periodVal > std::numeric_limits<int>::max()))
        bad = QStringLiteral("Значение периода: \"%1\" не целое число").arg(Zn_period->currentText());
    if (!bad.isEmpty()) {
        kvx::dialogs().messageBox(bad, windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }

    // Reached only when every number is valid, so the settings are applied all together.
    TChartAxis* left = m_chart->LeftAxis();
    left->setMaximum(maximum);
    left->setMinimum(minimum);
    left->setAutomatic(Automatic->isChecked());
    left->setAutomaticMaximum(AutomaticMaximum->isChecked());
    left->setAutomaticMinimum(AutomaticMinimum->isChecked());
    m_chart->Legend()->setVisible(Legend->isChecked());
    if (t) {
        t->setDelitel(Delitel->value());
        // An index of −1 leaves the stored mask unchanged.
        if (Mask->currentIndex() >= 0)
            t->setMask(TChartTimer::TMask(Mask->currentIndex()));
        if (Ed_Perid->currentIndex() >= 0)
            t->setPeriod_Type(Ed_Perid->currentIndex());
        // Any int is stored, zero and negatives included. ChartTimerTick treats a Period_Val below
        // 1 as 1.
        t->setPeriod_Val(int(periodVal));
        t->setSaveOldArchToMem(SaveAchTOmem->isChecked());
        t->SetInterval(SpinEdit1->value());
    }
    // Accepting makes Execute return true. Changes made earlier by the row buttons stay applied
    // even if the dialog is rejected instead.
    accept();
}

// Returns true to drop the key. Keys with no text or several characters, such as arrows, Backspace
// and Ctrl shortcuts, always pass. Typing "3,5" gives "3.5": the comma is dropped and '.' is
// inserted in its place. A second separator, and any other printable character, is simply dropped.
bool TGraphViewDialog::rangeKey(QLineEdit* edit, QKeyEvent* key)
{
    const QString text = key->text();
    if (text.size() != 1 || !text[0].isPrint())
        return false; // editing and moving keys pass
    const QChar c = text[0];
    if (c.isDigit() && c.unicode() < 128)
        return false;
    if (c == QLatin1Char('-'))
        return false;
    if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && !edit->text().contains(QLatin1Char('.')))
        edit->insert(QStringLiteral("."));
    return true; // dropped
}

bool TGraphViewDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Key presses in the two range fields go through rangeKey, and its result decides whether the
    // key is consumed.
    if (event->type() == QEvent::KeyPress && (watched == Minimum || watched == Maximum))
        return rangeKey(static_cast<QLineEdit*>(watched), static_cast<QKeyEvent*>(event));
    // Presses and moves only record the position; a double-click on a row runs the row's action.
    if (watched == ListBox->viewport()) {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)
            m_mouse = static_cast<QMouseEvent*>(event)->position().toPoint();
        else if (event->type() == QEvent::MouseButtonDblClick) {
            m_mouse = static_cast<QMouseEvent*>(event)->position().toPoint();
            QListWidgetItem* item = ListBox->itemAt(m_mouse);
            if (item) {
                // Consumed so that the list's own double-click handling does not also run. A
                // double-click on empty space passes through.
                rowDoubleClicked(ListBox->row(item), m_mouse.x());
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A hide caused by the dialog itself (Close, accept, reject) empties the rows and items under the
// guard. A spontaneous hide from the window system keeps them.
void TGraphViewDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return; // minimised, not closed
    m_filling = true;
    ListBox->clear();
    m_items.clear();
    m_filling = false;
}

// ---- component --------------------------------------------------------------------

TChartView::TChartView(QObject* owner) : QObject(owner) {}

// Without a chart no dialog is shown and false is returned. Otherwise the result is true only when
// Close applied the settings.
bool TChartView::Execute(QWidget* parent)
{
    if (!m_chart)
        return false;
    TGraphViewDialog dlg(m_chart, parent);
    dlg.loadChart();
    // The language is set to Russian on every call, so the Russian captions are always used.
    m_language = lRussian;
    dlg.setLanguage(m_language);
    return kvx::dialogs().execDialog(dlg) == QDialog::Accepted;
}
