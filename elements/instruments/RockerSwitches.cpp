/*
 * Draws two-position switches and turns mouse presses into toggles. TAbSwitch paints its outer
 * bevel, fills an off-screen image of the inner area with the face colour, has the subclass's
 * DrawSwitch draw the shown position into it, copies it onto the control and lays the value-state
 * look on top. A left press on the half the switch already shows is swallowed, and so is its
 * release, so only a press on the other half reaches TAbBinGControl. TAbRockerSwitch builds a
 * rocker from filled polygons in a vertical frame and mirrors them for the horizontal one.
 * TAbToggleSwitch draws a knob on a coloured track with an on or off text.
 */
#include "RockerSwitches.h"

#include <QMouseEvent>
#include <QPainter>

using namespace instruments;

// ---- TAbSwitch -----------------------------------------------------------------------------------

TAbSwitch::TAbSwitch(QObject* owner) : TAbBinGControl(owner), m_bevel(new TAbSBevel(this)), m_font(new TFont(this))
{
    m_bevel->setWidth(1);
    m_bevel->setSpacing(1);
    m_bevel->setStyle(TAbSBevel::bsLowered);
    m_bevel->setColor(TColor(0xFF000010));
    m_bevel->setBevelLine(TAbSBevel::blInner);
    // A font edited outside loading ends following the parent's font; during loading the stored
    // ParentFont setting is kept.
    connect(m_font, &TFont::changed, this, [this] {
        if (!isLoading())
            m_parentFont = false;
        TextChanged();
    });
    SetMode(mSwitch);
}

void TAbSwitch::Loaded()
{
    TAbBinGControl::Loaded();
    // Loaded can run more than once; the guard keeps the bevel from being connected twice, which
    // would repaint twice per change.
    if (!m_wired) {
        m_wired = true;
        connect(m_bevel, &TAbPersistent::OnChange, this, [this] { TextChanged(); });
    }
}

void TAbSwitch::SetParentFont(bool v)
{
    m_parentFont = v;
    TextChanged();
}

QFont TAbSwitch::textFont() const
{
    // The parent's font is used only while ParentFont is set and a parent widget exists; otherwise
    // the own font is resolved against the widget font.
    return m_parentFont && parentWidget() ? parentWidget()->font() : m_font->toQFont(font());
}

void TAbSwitch::SetOrientation(TBtnOrientation v)
{
    // The same orientation or any value outside the two enum values is ignored.
    if (v == m_orientation || (v != boHorizontal && v != boVertical))
        return;
    m_orientation = v;
    // The long side follows the orientation: a 33×81 switch set to horizontal becomes 81×33, and
    // back again.
    const int a = qMax(width(), height()), b = qMin(width(), height());
    if (v == boVertical)
        resize(b, a);
    else
        resize(a, b);
    TextChanged();
}

TRect TAbSwitch::innerRect() const
{
    // The bevel's content area for the control's size (what Paint keeps).
    TRect r(0, 0, width(), height());
    // One line is counted for blInner or blOuter, two for blBoth and none for blNone; with width
    // 1, one line and a shown spacing of 1 the area shrinks by 3 pixels on each side.
    const int lines = m_bevel->BevelLine() == TAbSBevel::blBoth ? 2 : m_bevel->BevelLine() == TAbSBevel::blNone ? 0 : 1;
    ShrinkRect(r, m_bevel->Width() + lines + m_bevel->shownSpacing());
    return m_bevel->Offset()->ApplyTo(r);
}

void TAbSwitch::paintEvent(QPaintEvent*)
{
    // A hidden control paints nothing, unless it is loading.
    if (!Visible() && !isLoading())
        return;
    QPainter p(this);
    p.setFont(textFont());
    TRect r(0, 0, width(), height());
    m_bevel->Draw(p, r);
    // r is read here as Draw leaves it; with no room inside the bevel nothing more is drawn.
    if (r.isEmpty())
        return;
    // The switch is drawn on a bitmap of the inner area, then onto the control.
    QImage img(r.width(), r.height(), QImage::Format_RGB32);
    img.fill(toQColor(m_face));
    {
        QPainter b(&img);
        b.setFont(p.font());
        // The bitmap is drawn at its own origin, so DrawSwitch always gets a rect starting at 0,0,
        // whatever the bevel's size.
        DrawSwitch(b, TRect(0, 0, r.width(), r.height()), displayState(), vertical());
    }
    p.drawImage(QPoint(r.Left, r.Top), img);
    // No value or a bad one: the state look instead of a position.
    paintValueState(p, r.toQRect(), toQColor(TColor(0xFF000008)));
}

void TAbSwitch::mousePressEvent(QMouseEvent* e)
{
    // A press on the half the switch already shows is not taken at all: no
    // mouse-down, no toggle. While the control is dragged (edit mode) every
    // press is the drag's.
    m_pressIgnored = false;
    if (dragging()) {
        TControl::mousePressEvent(e);
        return;
    }
    const QPoint pt = e->position().toPoint();
    const bool on = displayState();
    bool ignored;
    // With a height of 81 the split is at y = 40: shown on, presses at y 0 to 40 are swallowed;
    // shown off, presses at y 40 and below are. A press on the split line itself is swallowed in
    // both states.
    if (vertical())
        ignored = on ? pt.y() <= height() / 2 : pt.y() >= height() / 2;
    else
        ignored = on ? pt.x() <= width() / 2 : pt.x() >= width() / 2;
    // Only the left button is swallowed; other buttons on the shown half still reach the base
    // control.
    if (ignored && e->button() == Qt::LeftButton) {
        m_pressIgnored = true;
        e->accept();
        return;
    }
    TAbBinGControl::mousePressEvent(e);
}

void TAbSwitch::mouseReleaseEvent(QMouseEvent* e)
{
    // This runs before the drag check, so the release paired with a swallowed press never reaches
    // the base control as a lone release.
    if (m_pressIgnored && e->button() == Qt::LeftButton) {
        m_pressIgnored = false;
        e->accept();
        return;
    }
    if (dragging()) {
        TControl::mouseReleaseEvent(e);
        return;
    }
    TAbBinGControl::mouseReleaseEvent(e);
}

// ---- TAbRockerSwitch -------------------------------------------------------------------------------

TAbRockerSwitch::TAbRockerSwitch(QObject* owner) : TAbSwitch(owner)
{
    // The default size is tall, matching the vertical default orientation.
    resize(33, 81);
}

namespace {

// Points of the vertical figure; the horizontal one is the same mirrored on
// the diagonal (x and y exchanged).
struct Mirror {
    bool swap;
    // With swap set, each point is reflected across the diagonal, which turns the vertical figure
    // into the horizontal one.
    QPoint operator()(int x, int y) const { return swap ? QPoint(y, x) : QPoint(x, y); }
};

void polygon(QPainter& p, TColor c, const QList<QPoint>& pts)
{
    // Outline and fill take the same colour, so each polygon is one solid area.
    p.setPen(toQColor(c));
    p.setBrush(toQColor(c));
    p.drawPolygon(QPolygon(pts));
}

} // namespace

void TAbRockerSwitch::DrawSwitch(QPainter& p, const TRect& rect, bool on, bool vert)
{
    // Every point goes through m, so all the geometry below is written once for the vertical
    // figure.
    const Mirror m{!vert};
    // Edges in the vertical figure's frame.
    const int L = vert ? rect.Left : rect.Top, T = vert ? rect.Top : rect.Left;
    // L, T, R and B are the edges in the vertical frame; for a horizontal switch the x and y edges
    // are exchanged so that m maps them back. R and B are taken one pixel in.
    const int R = (vert ? rect.Right : rect.Bottom) - 1, B = (vert ? rect.Bottom : rect.Right) - 1;
    const int mid = T + (B - T) / 2;
    // b is the outer bevel width and c also adds the second bevel; the default b = 2 and bevel2 =
    // 3 give c = 5.
    const int b = BtnBevelWidth(), c = b + m_bevel2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Off: the upper face is tilted away, drawn between T + c and mid in the shadowed face colour,
    // and the lower face lies flat. On is the reverse, with the lower face tilted in the
    // highlighted face colour.
    if (!on) {
        polygon(p, BtnColorHighlight(),
                {m(L, T), m(R, T), m(R - c, T + c), m(L + c, T + c), m(L + b, mid), m(L + b, B - b), m(L, B)});
        polygon(p, BtnColorShadow(),
                {m(R - c, T + c), m(R, T), m(R, B), m(L, B), m(L + b, B - b), m(R - b, B - b), m(R - b, mid)});
        polygon(p, BtnColorFace(), {m(L + b, mid), m(R - b, mid), m(R - b, B - b), m(L + b, B - b)});
        polygon(p, m_faceSh, {m(L + c, T + c), m(R - c, T + c), m(R - b, mid), m(L + b, mid)});
    } else {
        polygon(p, BtnColorHighlight(),
                {m(L, T), m(R, T), m(R - b, T + b), m(L + b, T + b), m(L + b, mid), m(L + c, B - c), m(L, B)});
        polygon(p, BtnColorShadow(),
                {m(R - b, T + b), m(R, T), m(R, B), m(L, B), m(L + c, B - c), m(R - c, B - c), m(R - b, mid)});
        polygon(p, m_faceHi, {m(L + b, mid), m(R - b, mid), m(R - c, B - c), m(L + c, B - c)});
        polygon(p, BtnColorFace(), {m(L + b, T + b), m(R - b, T + b), m(R - b, mid), m(L + b, mid)});
    }
    const int h = m_ledHeight;
    if (h > 0) {
        TRect lamp;
        // The lamp sits at the top end, or at the bottom end with SwapGraphic. It is inset by 2b
        // on the flat face and by c + b on the tilted one, so with the defaults its corner lies 4
        // or 7 pixels in and it is 8 pixels high.
        if (!SwapGraphic())
            lamp = on ? TRect(L + 2 * b, T + 2 * b, R - 2 * b, T + 2 * b + h)
                      : TRect(L + c + b, T + c + b, R - c - b, T + c + b + h);
        else
            lamp = on ? TRect(L + c + b, B - c - b - h, R - c - b + 1, B - c - b + 1)
                      : TRect(L + 2 * b, B - 2 * b - h, R - 2 * b + 1, B - 2 * b + 1);
        if (!vert)
            lamp = TRect(lamp.Top, lamp.Left, lamp.Bottom, lamp.Right);
        // The lamp colour follows Checked, not the shown position, so SwapGraphic does not change
        // it.
        FillRect(p, lamp, Checked() ? m_ledOn : m_ledOff);
        Frame3D(p, lamp, BtnColorShadow(), BtnColorHighlight());
    }
    p.restore();
}

// ---- TAbToggleSwitch ---------------------------------------------------------------------------------

TAbToggleSwitch::TAbToggleSwitch(QObject* owner) : TAbSwitch(owner)
{
    // The default size is tall, like the rocker's.
    resize(25, 57);
}

void TAbToggleSwitch::DrawSwitch(QPainter& p, const TRect& rect, bool on, bool vert)
{
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // The track colour follows Checked, while the knob's side follows the shown position.
    const TColor track = Checked() ? m_colorOn : m_colorOff;
    p.setPen(toQColor(track));
    p.setBrush(toQColor(track));
    Rectangle(p, rect);
    const int mid = vert ? T + (B - T) / 2 : L + (R - L) / 2;
    // The knob covers the half of the shown position: top or left when on, bottom or right when
    // off. With T = 0 and B = 40 the vertical split is at 20.
    TRect k = vert ? (on ? TRect(L, T, R, mid) : TRect(L, mid, R, B)) : (on ? TRect(L, T, mid, B) : TRect(mid, T, R, B));
    p.setPen(Qt::black);
    p.setBrush(toQColor(BtnColorFace()));
    Rectangle(p, k);
    ShrinkRect(k, 1);
    // Each pass draws one more bevel ring; the loop stops early once the rect has no room left.
    for (int i = 0; i < BtnBevelWidth() && !k.isEmpty(); ++i)
        Frame3D(p, k, BtnColorHighlight(), BtnColorShadow());
    auto line = [&](TColor c, int x1, int y1, int x2, int y2) {
        p.setPen(toQColor(c));
        p.drawLine(x1, y1, x2, y2);
    };
    if (vert) {
        // Grip lines run every 4 pixels, one highlight line and one shadow line per pair, keeping
        // 2 pixels clear at both ends.
        for (int y = k.Top + 2; y < k.Bottom - 2; y += 4) {
            line(BtnColorHighlight(), k.Left + 1, y, k.Right - 2, y);
            line(BtnColorShadow(), k.Left + 1, y + 1, k.Right - 2, y + 1);
        }
    } else {
        for (int x = k.Left + 2; x < k.Right - 2; x += 4) {
            line(BtnColorShadow(), x, k.Top + 2, x, k.Bottom - 2);
            line(BtnColorHighlight(), x + 1, k.Top + 2, x + 1, k.Bottom - 2);
        }
    }
    QPoint at;
    // The text goes a quarter of the way into the half the knob leaves free.
    if (vert)
        at = on ? QPoint(L + (R - L) / 2, B - (B - T) / 4) : QPoint(L + (R - L) / 2, T + (B - T) / 4);
    else
        at = on ? QPoint(R - (R - L) / 4, T + (B - T) / 2) : QPoint(L + (R - L) / 4, T + (B - T) / 2);
    // The text colour comes from the parent's palette only when ParentFont is set and there is a
    // parent widget.
    p.setPen(ParentFont() && parentWidget() ? parentWidget()->palette().color(QPalette::WindowText)
                                             : toQColor(Font()->Color()));
    TextOutAligned(p, at.x(), at.y(), 4, Checked() ? m_textOn : m_textOff);
    p.restore();
}
