/*
 * Paints the plain scheme controls and keeps their settings consistent. Most controls draw
 * themselves in paintEvent from their own fields: buttons and the progress bar through the widget
 * style, and labels, shapes, pictures and the bevelled static text through plain QPainter calls.
 * The track bar wraps a child QSlider that sync() keeps in step with its fields, with a
 * mouse-transparent overlay stacked on top where the owner paints the value state. The alarm list
 * scrolls with a scroll bar that appears only when the items overflow, and it lets the nearest
 * enclosing TForm1 draw each item.
 */
#include "StdControls.h"
#include "ValueFit.h"
#include <QWheelEvent>
#include <QStyle>
#include <QScrollBar>

#include <QTime>
#include <QTimer>

#include <Formats.h>
#include <TForm1.h>
#include <ValueRules.h>

#include <QPainter>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

namespace {

// Maps the stored alignment number to Qt flags: 1 is right, 2 is centred, and 0 or any other value
// is left. Every result is also centred vertically.
Qt::Alignment textAlignment(int a)
{
    switch (a) {
    case 1: return Qt::AlignRight | Qt::AlignVCenter;
    case 2: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Draws the picture at its own size in r's top-left corner, unless stretch is set, or proportional
// is set and the picture is larger than r on either side. In those cases it is fitted to r,
// keeping the aspect ratio when proportional is set. For example, a 200x100 picture in a 100x100
// box with only proportional set becomes 100x50. center then moves the result to r's centre. An
// empty picture draws nothing.
void drawPicture(QPainter& p, const QRect& r, const TPicture& picture, bool stretch, bool proportional, bool center)
{
    const QSize own = picture.size();
    if (own.isEmpty())
        return;
    QRect target(QPoint(0, 0), own);
    // With proportional alone the picture is only ever shrunk, so a picture smaller than r keeps
    // its own size.
    if (stretch || (proportional && (own.width() > r.width() || own.height() > r.height()))) {
        if (proportional) {
            const QSize s = own.scaled(r.size(), Qt::KeepAspectRatio);
            target = QRect(QPoint(0, 0), s);
        } else {
            target = r;
        }
    }
    if (center)
        target.moveCenter(r.center());
    picture.draw(p, target, r);
}

// Drawn over a control made of a child widget: the value state of the control.
class ValueStateOverlay : public QWidget {
public:
    // Ignores the mouse so that clicks reach the slider beneath it, and paints no background, so
    // only what the owner draws covers the child.
    explicit ValueStateOverlay(TControl* owner) : QWidget(owner), m_owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The owner decides what to paint; the overlay only supplies its area and its text colour.
        m_owner->paintValueState(p, rect(), palette().color(QPalette::WindowText));
    }

private:
    TControl* m_owner;
};

} // namespace

// ---- TButton -----------------------------------------------------------------

TButton::TButton(QObject* owner) : TTextControl(owner)
{
    resize(75, 25);
}

void TButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton o;
    o.initFrom(this);
    o.text = Caption();
    style()->drawControl(QStyle::CE_PushButton, &o, &p, this);
}

// ---- TRxClock ----------------------------------------------------------------

TRxClock::TRxClock(QObject* owner) : TTextControl(owner)
{
    resize(90, 30);
    // A one-second timer asks for a repaint. The paint reads the current time, so the shown
    // seconds can trail the real clock by up to one tick.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    tick->start(1000);
}

void TRxClock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), toQColor(Color()));
    p.setPen(textColour());
    p.drawText(rect(), Qt::AlignCenter, QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
}

// ---- TLabel ------------------------------------------------------------------

TLabel::TLabel(QObject* owner) : TTextControl(owner)
{
    resize(32, 13);
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_transparent)
        p.fillRect(rect(), toQColor(Color()));
    p.setPen(textColour());
    Qt::Alignment a = textAlignment(m_alignment);
    // Keeps only the horizontal part of the alignment and anchors the text to the top, so wrapped
    // lines grow downward. The static text, by contrast, stays vertically centred.
    a = (a & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    p.drawText(rect(), int(a) | (m_wordWrap ? Qt::TextWordWrap : 0), Caption());
}

// ---- TStaticText -------------------------------------------------------------

TStaticText::TStaticText(QObject* owner) : TTextControl(owner)
{
    resize(65, 17);
    // Sets the opaque-paint attribute from the starting colour; colorChanged keeps it in step
    // after that.
    colorChanged();
}

void TStaticText::colorChanged()
{
    // Only a fully opaque colour lets Qt skip painting what lies beneath. A translucent or clear
    // colour lets the parent show through.
    setAttribute(Qt::WA_OpaquePaintEvent, toQColor(Color()).alpha() == 255);
}

namespace {

// The window edge of the class library (its DrawEdge with the soft, flat
// or plain look): colours of the outer and inner ring's top-left and
// bottom-right sides, indexed by the inner cut (rows: none, raised, sunken)
// and the outer cut (columns: none, raised, sunken); 0 = that side is not drawn.
enum : quint32 {
    Face = 0xFF00000F, Shadow = 0xFF000010, Highlight = 0xFF000014, DarkShadow = 0xFF000015, Light = 0xFF000016,
};
using EdgeTable = quint32[3][3];
// Each table is indexed as [inner cut][outer cut] using the numbers edgeIndex returns; 0 means
// that side is not drawn.
constexpr EdgeTable LtInner = {{0, 0, 0}, {0, Highlight, Highlight}, {0, DarkShadow, DarkShadow}};
constexpr EdgeTable LtOuter = {{0, Light, Shadow}, {Highlight, Light, Shadow}, {DarkShadow, Light, Shadow}};
constexpr EdgeTable RbInner = {{0, 0, 0}, {0, Shadow, Shadow}, {0, Light, Light}};
constexpr EdgeTable RbOuter = {{0, DarkShadow, Highlight}, {Shadow, DarkShadow, Highlight}, {Light, DarkShadow, Highlight}};
constexpr EdgeTable LtInnerSoft = {{0, 0, 0}, {0, Light, Light}, {0, Shadow, Shadow}};
constexpr EdgeTable LtOuterSoft = {{0, Highlight, DarkShadow}, {Light, Highlight, DarkShadow}, {Shadow, Highlight, DarkShadow}};
// The flat look uses one colour for both sides of a ring.
constexpr EdgeTable OuterFlat = {{0, Shadow, Shadow}, {Face, Shadow, Shadow}, {Face, Shadow, Shadow}};
constexpr EdgeTable InnerFlat = {{0, 0, 0}, {0, Face, Face}, {0, Face, Face}};

// Row or column of a cut: bvSpace takes its pixel but draws nothing.
int edgeIndex(TStaticText::TBevelCut c)
{
    // bvRaised gives 1 and bvLowered gives 2. bvNone and bvSpace both give 0, so bvSpace takes a
    // pixel in bevelWidth but picks the table's no-cut entry.
    return c == TStaticText::bvRaised ? 1 : c == TStaticText::bvLowered ? 2 : 0;
}

// One ring of one pixel over r: top and left in `lt`, bottom and right in `rb`.
void drawRing(QPainter& p, const QRect& r, quint32 lt, quint32 rb)
{
    // A rectangle with no width or height draws nothing.
    if (r.width() <= 0 || r.height() <= 0)
        return;
    if (r.width() >= 2 && r.height() >= 2) {
        // The same pixels as the lines below, filled: a box repainted at
        // every change of its value draws its rings for a fraction of what
        // the lines cost.
        if (rb) {
            const QColor c = colorToQColor(TColor(rb));
            p.fillRect(QRect(QPoint(r.left(), r.bottom()), QPoint(r.right(), r.bottom())), c);
            p.fillRect(QRect(QPoint(r.right(), r.top()), QPoint(r.right(), r.bottom())), c);
        }
        // The bottom and right sides run the full length. When rb is drawn, the top and left stop
        // one pixel short, so the top-right and bottom-left corners stay in the rb colour. For a
        // ring from 0 to 9, the top covers x 0 to 8 and the right side covers y 0 to 9.
        if (lt) {
            const QColor c = colorToQColor(TColor(lt));
            p.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.right() - (rb ? 1 : 0), r.top())), c);
            p.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.left(), r.bottom() - (rb ? 1 : 0))), c);
        }
        return;
    }
    // A ring only one pixel wide or high uses lines, in the same order and with the same shortened
    // ends as the fills.
    if (rb) {
        p.setPen(colorToQColor(TColor(rb)));
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    }
    if (lt) {
        p.setPen(colorToQColor(TColor(lt)));
        p.drawLine(r.left(), r.top(), r.right() - (rb ? 1 : 0), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom() - (rb ? 1 : 0));
    }
}

} // namespace

// One pixel for each cut that is not bvNone, bvSpace included. Inner bvRaised with outer bvLowered
// gives 2, which is exactly how far paintEvent moves r inward.
int TStaticText::bevelWidth() const
{
    if (m_bevelKind == bkNone)
        return 0;
    return (m_bevelInner != bvNone ? 1 : 0) + (m_bevelOuter != bvNone ? 1 : 0);
}

void TStaticText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), toQColor(Color()));
    QRect r = rect();
    if (m_bevelKind != bkNone) {
        // Looks up both rings in the standard tables. The soft look replaces only the top-left
        // colours; the flat look uses one colour per ring.
        const int in = edgeIndex(m_bevelInner), out = edgeIndex(m_bevelOuter);
        quint32 ltOut = LtOuter[in][out], rbOut = RbOuter[in][out], ltIn = LtInner[in][out], rbIn = RbInner[in][out];
        if (m_bevelKind == bkSoft) {
            ltOut = LtOuterSoft[in][out];
            ltIn = LtInnerSoft[in][out];
        } else if (m_bevelKind == bkFlat) {
            ltOut = rbOut = OuterFlat[in][out];
            ltIn = rbIn = InnerFlat[in][out];
        }
        // Each cut that is drawn moves r in by one pixel, so the border and the text sit inside
        // the bevel.
        if (m_bevelOuter != bvNone) {
            drawRing(p, r, ltOut, rbOut);
            r.adjust(1, 1, -1, -1);
        }
        if (m_bevelInner != bvNone) {
            // Alone, the inner cut takes the outer ring's place (see the tables).
            if (m_bevelOuter != bvNone)
                drawRing(p, r, ltIn, rbIn);
            else
                drawRing(p, r, ltOut, rbOut);
            r.adjust(1, 1, -1, -1);
        }
    }
    // The border is a one-pixel rectangle drawn inside whatever room the bevel left.
    if (m_border != sbsNone) {
        p.setPen(m_border == sbsSunken ? palette().color(QPalette::Dark) : QColor(Qt::black));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.setPen(textColour());
    // Leaves one pixel of padding on the left and right of the text.
    const QRect text = r.adjusted(1, 0, -1, 0);
    // A value text is fitted to the text width by fittedValueText. Any other caption is drawn as
    // it is and may be clipped.
    const QString caption = showsValue() ? elements::fittedValueText(p.fontMetrics(), Caption(), text.width()) : Caption();
    p.drawText(text, int(textAlignment(m_alignment)), caption);
}

// ---- TSpeedButton ------------------------------------------------------------

TSpeedButton::TSpeedButton(QObject* owner) : TTextControl(owner)
{
    resize(23, 22);
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton o;
    o.initFrom(this);
    o.text = Caption();
    if (m_down)
        o.state |= QStyle::State_Sunken;
    if (m_flat)
        o.features |= QStyleOptionButton::Flat;
    style()->drawControl(QStyle::CE_PushButton, &o, &p, this);
}

// ---- TImage ------------------------------------------------------------------

TImage::TImage(QObject* owner) : TControl(owner), m_picture(new TPicture(this))
{
    resize(105, 105);
    // Any change to the picture repaints the image.
    connect(m_picture, &TPicture::changed, this, qOverload<>(&QWidget::update));
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // shownPicture lets a subclass draw something other than Picture.
    drawPicture(p, rect(), shownPicture(), m_stretch, m_proportional, m_center);
}

// ---- TShape ------------------------------------------------------------------

TShape::TShape(QObject* owner) : TControl(owner), m_brush(new TBrush(this)), m_pen(new TPen(this))
{
    resize(65, 65);
    connect(m_brush, &TBrush::changed, this, qOverload<>(&QWidget::update));
    connect(m_pen, &TPen::changed, this, qOverload<>(&QWidget::update));
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // A pen width of zero or less is drawn as one pixel.
    const int pw = qMax(1, m_pen->Width());
    // psClear keeps a pen but makes it fully transparent.
    QPen pen(m_pen->Style() == TPen::psClear ? QColor(Qt::transparent) : toQColor(m_pen->Color()));
    pen.setWidth(pw);
    p.setPen(pen);
    // Only bsClear leaves the shape unfilled; any other style fills it with the brush colour.
    if (m_brush->Style() == TBrush::bsClear)
        p.setBrush(Qt::NoBrush);
    else
        p.setBrush(toQColor(m_brush->Color()));
    // Moves each side in by half the pen width so the whole stroke stays inside the widget. A
    // width of 3 insets 1 pixel at the top and left and 2 pixels at the bottom and right.
    QRect r = rect().adjusted(pw / 2, pw / 2, -(pw + 1) / 2, -(pw + 1) / 2);
    // The square kinds take the largest square that fits, centred in the inset rectangle.
    if (m_shape == stSquare || m_shape == stRoundSquare || m_shape == stCircle) {
        const int s = qMin(r.width(), r.height());
        QRect q(0, 0, s, s);
        q.moveCenter(r.center());
        r = q;
    }
    switch (m_shape) {
    case stRoundRect:
    case stRoundSquare:
        // The corner radii are a quarter of the size, so a 60x40 rectangle gets radii of 15 and
        // 10.
        p.drawRoundedRect(r, r.width() / 4.0, r.height() / 4.0);
        break;
    case stEllipse:
    case stCircle:
        p.drawEllipse(r);
        break;
    default:
        p.drawRect(r);
        break;
    }
}

// ---- TTrackBarVs -------------------------------------------------------------

TTrackBarVs::TTrackBarVs(QObject* owner) : TControl(owner), m_slider(new QSlider(Qt::Horizontal, this))
{
    resize(150, 45);
    m_slider->setTickPosition(QSlider::TicksBelow);
    // The overlay is created after the slider so it is stacked above it.
    m_overlay = new ValueStateOverlay(this);
    sync();
    // An operator's move goes through setPosition, so it is clamped and fires Change.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) { setPosition(v); });
}

void TTrackBarVs::sync()
{
    // Blocks valueChanged while the slider is being set, so sync never calls back into
    // setPosition.
    const QSignalBlocker block(m_slider);
    m_slider->setOrientation(m_orientation == trVertical ? Qt::Vertical : Qt::Horizontal);
    // qMax keeps the range valid even if Min were above Max.
    m_slider->setRange(m_min, qMax(m_min, m_max));
    m_slider->setTickInterval(m_frequency);
    m_slider->setValue(m_position);
    m_slider->setGeometry(rect());
    if (m_overlay) {
        m_overlay->setGeometry(rect());
        m_overlay->raise();
    }
}

// Pulls Min down when Max drops below it, so Min stays at or below Max: with Min 5, setMax(3)
// makes Min 3. Outside loading, the position is then clamped again, which may fire Change.
void TTrackBarVs::setMax(int v)
{
    m_max = v;
    if (m_min > m_max)
        m_min = m_max;
    if (!isLoading())
        setPosition(m_position);
    sync();
}

void TTrackBarVs::setMin(int v)
{
    m_min = v;
    if (m_max < m_min)
        m_max = m_min;
    if (!isLoading())
        setPosition(m_position);
    sync();
}

void TTrackBarVs::setOrientation(TTrackBarOrientation v)
{
    m_orientation = v;
    sync();
}

void TTrackBarVs::setFrequency(int v)
{
    m_frequency = v;
    sync();
}

// While loading, the value is stored as it is because Min and Max may not be read yet, and Loaded
// clamps it later. With Min 0 and Max 10, setPosition(15) stores 10 and fires Change once; a
// second setPosition(15) does nothing.
void TTrackBarVs::setPosition(int v)
{
    if (!isLoading())
        v = qBound(m_min, v, qMax(m_min, m_max));
    if (v == m_position)
        return;
    m_position = v;
    sync();
    if (!isLoading())
        emit Change(this);
}

void TTrackBarVs::Loaded()
{
    // Clamps the position read during loading without firing Change.
    m_position = qBound(m_min, m_position, qMax(m_min, m_max));
    sync();
    TControl::Loaded();
}

// Keeps the slider and the overlay covering the whole control, with the overlay on top.
void TTrackBarVs::resizeEvent(QResizeEvent*)
{
    m_slider->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

// ---- TProgressBarVs ----------------------------------------------------------

TProgressBarVs::TProgressBarVs(QObject* owner) : TControl(owner)
{
    resize(150, 16);
}

void TProgressBarVs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionProgressBar o;
    o.initFrom(this);
    o.minimum = m_min;
    // The maximum is never below the minimum.
    o.maximum = qMax(m_min, m_max);
    o.progress = m_position;
    o.state |= QStyle::State_Horizontal;
    // For a vertical bar the painter is turned a quarter turn, so the style draws a horizontal bar
    // with width and height swapped, rising from the bottom.
    if (m_orientation == pbVertical) {
        o.state &= ~QStyle::State_Horizontal;
        p.translate(0, height());
        p.rotate(-90);
        o.rect = QRect(0, 0, height(), width());
    }
    style()->drawControl(QStyle::CE_ProgressBar, &o, &p, this);
    // No value or a bad one: the last position under a hatch with the state text.
    p.resetTransform();
    // The transform is reset first so the state is painted in the control's own, unrotated
    // coordinates.
    paintValueState(p, rect(), palette().color(QPalette::WindowText));
}

// ---- TAlarmListBox -----------------------------------------------------------

TAlarmListBox::TAlarmListBox(QObject* owner) : TControl(owner), m_scroll(new QScrollBar(Qt::Vertical, this))
{
    m_scroll->setObjectName(QStringLiteral("AlarmListScroll"));
    // Hidden until the items are more than the height holds.
    m_scroll->hide();
    connect(m_scroll, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    resize(121, 97);
}

// ItemHeight 13 with a font line of 16 pixels gives 16.
int TAlarmListBox::itemHeight() const
{
    // An item is never lower than a line of the list's font.
    return qMax(m_itemHeight, fontMetrics().height());
}

int TAlarmListBox::shownItemCount() const
{
    // Counts whole items only, but never fewer than 1: a 97-pixel list with 13-pixel items shows
    // 7.
    return qMax(1, height() / itemHeight());
}

int TAlarmListBox::firstShownItem() const
{
    // With no visible scroll bar the list always starts at item 0.
    return m_scroll->isVisibleTo(this) ? m_scroll->value() : 0;
}

void TAlarmListBox::updateScrollBar()
{
    const int shown = shownItemCount();
    // The range runs from 0 to the number of hidden items, so the last page ends on the last item:
    // 10 items with 7 shown give values 0 to 3.
    const int hidden = int(m_items.size()) - shown;
    if (hidden <= 0) {
        m_scroll->hide();
        m_scroll->setValue(0);
        return;
    }
    // The bar sits inside the one-pixel frame along the right edge.
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    m_scroll->setGeometry(width() - w - 1, 1, w, qMax(0, height() - 2));
    m_scroll->setRange(0, hidden);
    m_scroll->setPageStep(shown);
    m_scroll->setSingleStep(1);
    m_scroll->show();
}

void TAlarmListBox::resizeEvent(QResizeEvent* e)
{
    TControl::resizeEvent(e);
    updateScrollBar();
}

void TAlarmListBox::wheelEvent(QWheelEvent* e)
{
    // When everything is shown, the wheel event goes to the base class.
    if (!m_scroll->isVisibleTo(this)) {
        TControl::wheelEvent(e);
        return;
    }
    // Each wheel notch of 120 scrolls three items, and the scroll bar clamps the result to its
    // range. A delta below 120 scrolls nothing.
    const int steps = e->angleDelta().y() / 120;
    m_scroll->setValue(m_scroll->value() - steps * 3);
    e->accept();
}

void TAlarmListBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QColor text = palette().color(QPalette::Text);
    p.setPen(text);
    // The scheme window draws the items (sorted alarm i + 1 in its style).
    const TForm1* window = nullptr;
    // Walks up the parents to the nearest TForm1. If there is none, items are drawn as plain text.
    for (QWidget* w = parentWidget(); w && !window; w = w->parentWidget())
        window = qobject_cast<const TForm1*>(w);
    const int itemHeight = this->itemHeight();
    // Items stop short of the scroll bar, or of the frame when the bar is hidden.
    const int right = m_scroll->isVisibleTo(this) ? m_scroll->x() - 1 : width() - 2;
    int y = 0;
    // Stops once y passes the bottom, so a last item that only partly fits is drawn clipped.
    for (int i = firstShownItem(); i < m_items.size(); ++i) {
        if (y >= height())
            break;
        const QRect item(2, y, right - 2, itemHeight);
        if (window)
            window->DrawAlarmListItem(p, i, item, font(), text);
        else
            p.drawText(item, Qt::AlignLeft | Qt::AlignVCenter, m_items.at(i));
        y += itemHeight;
    }
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
