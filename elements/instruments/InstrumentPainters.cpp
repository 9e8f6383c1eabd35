/*
 * Paints the instruments' LEDs, button and panel bevels, bars and scales with a QPainter. Owners
 * first fill the public fields (LEDRect, BarRect, ValueText, LogScale and the like), then call the
 * matching Measure or Draw method. The panel Draw methods shrink the rectangle they are given in
 * place, so the caller gets back the area inside. A scale must be measured before it is drawn:
 * measuring builds Labels and the label sizes, and drawing takes one label per major tick from a
 * copy of that list. Each AssignTo copies fields into an object of exactly the same class and then
 * sends a single change.
 */
#include "InstrumentPainters.h"
#include "ValueFit.h"

#include <QPainterPath>

#include <cmath>

using namespace instruments;

namespace {

// Casts only when dest's class is exactly this object's class, not a subclass. Any other class
// falls back to the base AssignTo.
template <typename T>
T* sameClass(const QObject* self, TAbPersistent* dest)
{
    return dest && dest->metaObject() == self->metaObject() ? static_cast<T*>(dest) : nullptr;
}

// A width of zero or less still gives a one-pixel pen, so a LineWidth of 0 (labels under 7 pixels
// high: 6 / 14 rounds to 0) still draws. Flat caps keep line ends at the given endpoints.
QPen pen(TColor c, int width = 1)
{
    QPen p(toQColor(c));
    p.setWidth(qMax(1, width));
    p.setCapStyle(Qt::FlatCap);
    return p;
}

} // namespace

void instruments::CopyFont(TFont* to, const TFont* from)
{
    // A null argument or a copy onto itself does nothing.
    if (!to || !from || to == from)
        return;
    to->setCharset(from->Charset());
    to->setColor(from->Color());
    to->setHeight(from->Height());
    to->setName(from->Name());
    to->setStyle(from->Style());
}

// ---- TLED ---------------------------------------------------------------------------------

void TLED::Draw(QPainter& p, bool on) const
{
    // Only the colour depends on `on`; the shape and rectangle come from the properties and
    // LEDRect, and the last colour argument is fixed.
    DrawLEDShape(p, LEDRect, m_shape, on ? m_on : m_off, TColor(0xFF000010));
}

// ---- TAbBtnBevel ------------------------------------------------------------------------------

bool TAbBtnBevel::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TAbBtnBevel>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    {
        // Signals of d are blocked while its fields are copied, so the call after the block sends
        // one change for the whole copy.
        const QSignalBlocker block(d);
        d->m_shadowFrom = m_shadowFrom;
        d->m_shadowTo = m_shadowTo;
        d->m_highFrom = m_highFrom;
        d->m_highTo = m_highTo;
        d->m_width = m_width;
    }
    d->Changed();
    return true;
}

namespace {
// Ring i of w uses the colour at step i of a blend from the From to the To colour. When the bevel
// is lowered, the highlight and shadow roles swap and each blend runs backwards. The loop ends
// early once rect is empty, so a width larger than the rectangle stops drawing.
void shadedRings(QPainter& p, TRect& rect, TColor faceColor, bool fill, bool raised, int w, TColor highFrom,
                 TColor highTo, TColor shadowFrom, TColor shadowTo)
{
    if (fill)
        FillRect(p, rect, faceColor);
    for (int i = 1; i <= w && !rect.isEmpty(); ++i) {
        if (raised)
            Frame3D(p, rect, BlendColor(highFrom, highTo, w, i), BlendColor(shadowFrom, shadowTo, w, i));
        else
            Frame3D(p, rect, BlendColor(shadowTo, shadowFrom, w, i), BlendColor(highTo, highFrom, w, i));
    }
}
} // namespace

void TAbBtnBevel::Draw(QPainter& p, TRect& rect, TColor faceColor, bool fill, bool raised) const
{
    shadedRings(p, rect, faceColor, fill, raised, m_width, m_highFrom, m_highTo, m_shadowFrom, m_shadowTo);
}

// ---- TAbSBevel ---------------------------------------------------------------------------------

namespace {
// The pixels the frame lines add: 2 for both lines, 0 for none, 1 for either single line.
int lineCount(TAbSBevel::TBevelLine l)
{
    return l == TAbSBevel::blBoth ? 2 : l == TAbSBevel::blNone ? 0 : 1;
}
} // namespace

TAbSBevel::TAbSBevel(QObject* parent)
    : TAbPersistent(parent), m_offset(new TAbOffset(this)), m_grad(new TAbGradSettings(this))
{
    // Changes to the offset or the gradient run this bevel's Changed, which recomputes the total
    // width and the shading.
    connect(m_offset, &TAbPersistent::OnChange, this, [this] { Changed(); });
    connect(m_grad, &TAbPersistent::OnChange, this, [this] { Changed(); });
}

// The 30×30 shading is allocated once and repainted on each change, and only for round bevels. The
// total width is recomputed here: spacing 5, width 2 and no line give 7, the field's default. The
// MaxBevelPart bounds keep the qint16 sum in range: 16382 + 16382 + 2 = 32766.
void TAbSBevel::Changed()
{
    if (Round) {
        if (m_shading.isNull())
            m_shading = QImage(30, 30, QImage::Format_RGB32);
        QPainter p(&m_shading);
        GradientFill(p, TRect(0, 0, 30, 30), m_shadowFrom, TAbGradSettings::gsTopLeft, m_shadowTo);
    }
    m_totalWidth = qint16(shownSpacing() + m_width + lineCount(m_line));
    TAbPersistent::Changed();
}

int TAbSBevel::shownSpacing() const
{
    // Example: width 2 and both lines give a floor of -4, so a spacing of -10 is drawn as -4,
    // while -1 stays -1.
    return qMax(m_spacing, -(m_width + lineCount(m_line)));
}

bool TAbSBevel::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TAbSBevel>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    {
        const QSignalBlocker block(d);
        d->m_style = m_style;
        d->m_spacing = m_spacing;
        d->m_line = m_line;
        d->m_width = m_width;
        d->m_color = m_color;
        // The offset and gradient objects are copied into d's own children, not shared. Round and
        // the shading are not copied; d's Changed rebuilds the shading only if d is itself round.
        d->m_offset->Assign(*m_offset);
        d->m_shadowFrom = m_shadowFrom;
        d->m_shadowTo = m_shadowTo;
        d->m_highFrom = m_highFrom;
        d->m_highTo = m_highTo;
        d->m_penColor = m_penColor;
        d->m_grad->Assign(*m_grad);
    }
    d->Changed();
    return true;
}

void TAbSBevel::DrawFrame(QPainter& p, TRect& rect, TColor faceColor, bool fill, bool raised) const
{
    shadedRings(p, rect, faceColor, fill, raised, m_width, m_highFrom, m_highTo, m_shadowFrom, m_shadowTo);
}

void TAbSBevel::Draw(QPainter& p, TRect& rect)
{
    // Trace for rect (0,0,100,50), width 2, both lines, spacing 5: the outer line leaves
    // (1,1,99,49), the rings leave (3,3,97,47), the inner line leaves (4,4,96,46), and the spacing
    // leaves (9,9,91,41). That is 9 pixels, equal to the total width.
    const TRect outer = rect;
    FillRect(p, rect, m_color);
    TRect inner = rect;
    // The gradient area excludes only the rings and lines, so it also covers the spacing. In the
    // example above it is (4,4,96,46).
    ShrinkRect(inner, m_totalWidth - shownSpacing());
    if (m_line == blOuter || m_line == blBoth)
        ShrinkRect(rect, 1);
    DrawFrame(p, rect, m_color, false, m_style == bsRaised);
    if (m_grad->Visible())
        GradientFill(p, inner, m_grad->ColorFrom(), m_grad->Style(), m_grad->ColorTo());
    // The pen and brush are saved and restored, so the caller's painter settings survive the frame
    // lines.
    p.save();
    p.setPen(pen(m_penColor));
    p.setBrush(Qt::NoBrush);
    if (m_line == blInner || m_line == blBoth) {
        Rectangle(p, rect);
        ShrinkRect(rect, 1);
    }
    if (m_line == blOuter || m_line == blBoth)
        Rectangle(p, outer);
    p.restore();
    ShrinkRect(rect, shownSpacing());
    rect = m_offset->ApplyTo(rect);
}

void TAbSBevel::DrawRound(QPainter& p, TRect& rect, int dx, int dy)
{
    const int W = rect.width();
    // The image is a square of the rectangle's width. Rectangles 4 pixels wide or less, or a bevel
    // with no shading yet, return with rect untouched.
    if (W <= 4 || !Round || m_shading.isNull())
        return;
    QImage img(W, W, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A lowered bevel shows the shading flipped both ways, so the light appears to come from the
    // opposite corner.
    g.drawImage(QRect(0, 0, W, W), m_style == bsLowered ? m_shading.mirrored(true, true) : m_shading);
    TRect face(0, 0, W, W);
    ShrinkRect(face, m_width);
    // The total width is counted again as the circle is drawn (width + shown spacing + one per
    // line) and is stored in TotalWidth, which the final shrink then uses.
    int total = m_width + shownSpacing();
    if (m_line == blOuter || m_line == blBoth) {
        g.setBrush(Qt::NoBrush);
        g.setPen(pen(m_penColor));
        Ellipse(g, TRect(0, 0, W, W));
        ShrinkRect(face, 1);
        ++total;
    }
    g.setBrush(toQColor(m_color));
    if (m_line == blInner || m_line == blBoth) {
        g.setPen(pen(m_penColor));
        ++total;
    } else {
        g.setPen(pen(m_color));
    }
    // With a visible gradient the face is not filled here; the gradient is painted straight onto p
    // below.
    if (!m_grad->Visible())
        Ellipse(g, face);
    g.end();
    m_totalWidth = qint16(total);

    p.save();
    QPainterPath clip;
    // The clip is one pixel larger than the rectangle, so the circle's edge pixels stay visible,
    // and it is moved by dx, dy.
    clip.addEllipse(QRectF(rect.Left + dx, rect.Top + dy, W + 1, rect.height() + 1));
    p.setClipPath(clip, Qt::IntersectClip);
    p.drawImage(QPoint(rect.Left, rect.Top), img);
    p.restore();
    if (m_grad->Visible()) {
        TRect gr = rect;
        ShrinkRect(gr, m_width);
        QPainterPath gclip;
        gclip.addEllipse(QRectF(gr.Left + dx, gr.Top + dy, gr.width() + 1, gr.height() + 1));
        // The painter stays clipped to the face for what the instrument draws next.
        p.setClipPath(gclip, Qt::IntersectClip);
        GradientFill(p, gr, m_grad->ColorFrom(), m_grad->Style(), m_grad->ColorTo());
        if (m_line == blInner || m_line == blBoth) {
            p.setPen(pen(m_penColor));
            p.setBrush(Qt::NoBrush);
            Ellipse(p, gr);
        }
    }
    // Shrinks by the total counted above, then applies the offset, as Draw does.
    ShrinkRect(rect, m_totalWidth);
    rect = m_offset->ApplyTo(rect);
}

// ---- TBarSettings -----------------------------------------------------------------------------------

TBarSettings::TBarSettings(QObject* parent)
    : TAbPersistent(parent), m_font(new TFont(this)), m_bevel(new TAbSBevel(this))
{
    // The bevel is set up with its signals blocked and then gets one Changed. That single call
    // computes its total width for these settings: 0 + 1 + 0 = 1.
    m_font->setColor(TColor(0xFF000014));
    {
        const QSignalBlocker block(m_bevel);
        m_bevel->setStyle(TAbSBevel::bsLowered);
        m_bevel->setSpacing(0);
        m_bevel->setBevelLine(TAbSBevel::blNone);
        m_bevel->setWidth(1);
        m_bevel->setColor(TColor(0xFF00000F));
    }
    m_bevel->Changed();
    connect(m_font, &TFont::changed, this, [this] { ChildChanged(m_font); });
    connect(m_bevel, &TAbPersistent::OnChange, this, [this](QObject* s) { ChildChanged(s); });
}

void TBarSettings::setFont(TFont* f)
{
    // Only f's attributes are copied, so the caller keeps f.
    CopyFont(m_font, f);
    ChildChanged(m_font);
}

void TBarSettings::setBevel(TAbSBevel* b)
{
    // A null bevel or this object's own bevel is ignored. Other bevels are copied into the own
    // bevel, whose change is passed on through the connection made in the constructor.
    if (b && b != m_bevel)
        m_bevel->Assign(*b);
}

void TBarSettings::setMinHeight(int v)
{
    // Zero or negative values are ignored. Any positive value notifies, even when it is unchanged.
    if (v > 0) {
        m_minHeight = v;
        Changed();
    }
}

void TBarSettings::setMinWidth(int v)
{
    if (v > 0) {
        m_minWidth = v;
        Changed();
    }
}

// Copies only the persistent settings. BarRect, the texts, BarColor and ZeroPosition belong to the
// owner and are not copied.
bool TBarSettings::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TBarSettings>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    {
        const QSignalBlocker block(d);
        d->m_color = m_color;
        d->m_bkColor = m_bkColor;
        CopyFont(d->m_font, m_font);
        d->m_options = m_options;
        d->m_style = m_style;
        d->m_bevel->Assign(*m_bevel);
        d->m_minWidth = m_minWidth;
        d->m_minHeight = m_minHeight;
    }
    d->Changed();
    return true;
}

void TBarSettings::DrawBar(QPainter& p, int position) const
{
    const int W = BarRect.width(), H = BarRect.height();
    if (W <= 0 || H <= 0)
        return;
    // A bar wider than it is tall runs horizontally. A square bar counts as vertical and grows
    // upward.
    const bool horizontal = H < W;
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(toQColor(m_bkColor));
    const QColor bar = toQColor(m_options.testFlag(opUseSectorCol) ? BarColor : m_color);
    const QColor bk = toQColor(m_bkColor);
    QPainter g(&img);
    // Swaps the corners so that a span running backwards still fills. This happens when the
    // position lies below the zero point of a two-way bar.
    auto fill = [&](int l, int t, int r, int b) {
        if (r < l)
            std::swap(l, r);
        if (b < t)
            std::swap(t, b);
        g.fillRect(QRect(l, t, r - l, b - t), bar);
    };
    // Positions beyond the scale stop at its ends (values come clamped; this
    // keeps the arithmetic in range whatever an owner passes).
    const double pos = qBound(-1000.0, double(position), 2000.0);
    if (horizontal) {
        switch (m_style) {
        case bsBar: {
            // Example: W 200 at position 500 ends at x 100. With opBidir and ZeroPosition 500 the
            // start is also 100, so position 250 fills 50..100.
            const float s = float(W) / 1000.0f;
            const int end = RoundInt(pos * s);
            const int start = m_options.testFlag(opBidir) ? RoundInt(double(s) * ZeroPosition) : 0;
            fill(start, 0, end, H);
            break;
        }
        case bsPoint: {
            // A marker 3 pixels wide whose left edge moves from 0 to W − 3. With W 203, position
            // 1000 fills 200..203.
            const int x = RoundInt(pos * (W - 3) / 1000.0);
            fill(x, 0, x + 3, H);
            break;
        }
        case bsLED_Bar: {
            // Each LED is 4 pixels. For W 100: n = 25 and margin = (101 − 100) / 2 = 0. Position
            // 400 lights 10 LEDs, filling 0..40, with background columns at x 3, 7, …, 39 between
            // them. The count is capped at n.
            const double s = W / 4000.0;
            const int n = RoundInt(s * 1000);
            const int margin = (W + 1 - 4 * n) / 2;
            const int lit = qMin(RoundInt(pos * s), n);
            if (lit > 0) {
                fill(margin, 0, 4 * lit, H);
                for (int k = 1; k <= lit; ++k)
                    g.fillRect(QRect(4 * k + margin - 1, 0, 1, H), bk);
            }
            break;
        }
        }
    } else {
        switch (m_style) {
        case bsBar: {
            const float s = float(H) / 1000.0f;
            const int zero = m_options.testFlag(opBidir) ? RoundInt(double(s) * ZeroPosition) : 0;
            // The bar is measured up from the bottom edge. With H 200 at position 500 it fills
            // rows 100..200.
            fill(0, H - RoundInt(pos * s), W, H - zero);
            break;
        }
        case bsPoint: {
            const int y = RoundInt(pos * (H - 3) / 1000.0);
            fill(0, H - y - 3, W, H - y);
            break;
        }
        case bsLED_Bar: {
            // The same 4-pixel LEDs, stacked upward from the bottom margin with one background row
            // over each.
            const double s = H / 4000.0;
            const int n = RoundInt(s * 1000);
            const int margin = (H - 4 * n) / 2;
            const int lit = qMin(RoundInt(pos * s), n);
            if (lit > 0) {
                fill(0, H - margin - 4 * lit, W, H - margin - 1);
                for (int k = 1; k <= lit; ++k)
                    g.fillRect(QRect(0, H - margin - 4 * k - 1, W, 1), bk);
            }
            break;
        }
        }
    }
    if (m_options.testFlag(opValue)) {
        // The text inverts what lies under it: drawn in the highlight colour
        // on black, then combined by XOR.
        QImage text(W, H, QImage::Format_RGB32);
        // XOR with black leaves a pixel unchanged, so only the glyph pixels alter the bar and
        // background beneath them.
        text.fill(Qt::black);
        QPainter t(&text);
        t.setFont(m_font->toQFont(p.font()));
        t.setPen(toQColor(TColor(0xFF000014)));
        const bool unit = m_options.testFlag(opUnit);
        // A value wider than the bar shows the overflow mark, never a cut number.
        const QFontMetrics fm = t.fontMetrics();
        if (horizontal) {
            // Value and unit go on one line when they fit. Otherwise only the fitted value is
            // shown.
            const QString whole = unit ? ValueText + QLatin1Char(' ') + UnitText : ValueText;
            TextOutAligned(t, W / 2, H / 2, 4,
                           fm.horizontalAdvance(whole) <= W ? whole : elements::fittedValueText(fm, ValueText, W));
        } else if (unit) {
            // Value and unit are both placed at the centre point with different anchors.
            TextOutAligned(t, W / 2, H / 2, 7, elements::fittedValueText(fm, ValueText, W));
            TextOutAligned(t, W / 2, H / 2, 1, UnitText);
        } else {
            TextOutAligned(t, W / 2, H / 2, 4, elements::fittedValueText(fm, ValueText, W));
        }
        t.end();
        g.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        g.drawImage(0, 0, text);
    }
    g.end();
    // The finished image is drawn in one piece at BarRect's top-left corner.
    p.drawImage(QPoint(BarRect.Left, BarRect.Top), img);
}

// ---- TScaleSettings ---------------------------------------------------------------------------------

TScaleSettings::TScaleSettings(QObject* parent) : TAbPersistent(parent), m_font(new TFont(this))
{
    m_font->setName(QStringLiteral("Arial"));
    m_font->setSize(14);
    connect(m_font, &TFont::changed, this, [this] { ChildChanged(m_font); });
}

void TScaleSettings::setFont(TFont* f)
{
    CopyFont(m_font, f);
    ChildChanged(m_font);
}

bool TScaleSettings::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TScaleSettings>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    // Unlike the other AssignTo methods, this one goes through the setters without blocking
    // signals, so each setter can notify d. The computed fields are not copied.
    d->setColor(m_color);
    d->setDrawLine(m_drawLine);
    d->setFont(m_font);
    d->setPointerColor(m_pointerColor);
    d->setPosLeftTop(m_posLeftTop);
    d->setSteps(m_steps);
    d->setSubSteps(m_subSteps);
    d->setValueFormat(m_valueFormat);
    d->setValueFormatLog(m_valueFormatLog);
    return true;
}

void TScaleSettings::prepare(QPainter& p) const
{
    // These settings stay on the caller's painter, since nothing here saves or restores it.
    // Antialiasing is off, so one-pixel ticks are drawn without blending.
    p.setFont(m_font->toQFont(p.font()));
    p.setPen(toQColor(m_color));
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);
}

namespace {
// The decade exponent of an end; ends at or below 0 (a range that is no
// log range) count as 1.
int decadeOf(double v)
{
    // Examples: 1000 gives 3, 50 gives 2 (log 1.699 rounds up), and 0 gives 0.
    return v > 0 && std::isfinite(v) ? qBound(-300, RoundInt(Log10(v)), 300) : 0;
}
} // namespace

void TScaleSettings::measure(QPainter& p, double valueTo, double valueFrom, Layout layout)
{
    prepare(p);
    const bool vertical = layout == Layout::Vertical;
    if (LogScale) {
        LowExponent = decadeOf(valueFrom);
        HighExponent = decadeOf(valueTo);
        // Example: steps 5 over a span of 6 decades gives 3, the largest of 5, 4, 3 that divides
        // 6.
        LogSteps = instruments::DecadeSteps(m_steps, HighExponent - LowExponent);
        Labels = MakeLogLabels(LowExponent, HighExponent, LogSteps, m_valueFormatLog, vertical);
    } else {
        // Vertical scales list their labels from valueTo down, because they are drawn from the
        // top. Horizontal scales list them left to right from valueFrom.
        Labels = vertical ? MakeLinearLabels(m_steps, m_valueFormat, valueTo, valueFrom)
                          : MakeLinearLabels(m_steps, m_valueFormat, valueFrom, valueTo);
    }
    MeasureLabels(p, Labels, LabelWidth, LabelHeight);
    // Every length below follows from the measured label height. For a height of 14: LineWidth 1
    // and LineOffset 3. A vertical scale then gets LabelGap 4, TickLength 10 and SubTickLength 5,
    // and with 5 steps ScaleHeight is 98.
    LineWidth = RoundInt(LabelHeight / 14.0);
    LineOffset = LineWidth / 2 + 3;
    if (layout == Layout::Round) {
        LabelGap = qMax(LabelWidth, LabelHeight) / 2 + 1;
        // Round scales stop here. Their tick lengths come from the radius in drawRoundScale.
        return;
    }
    LabelGap = vertical ? LabelHeight / 3 : LabelHeight / 5;
    TickLength = RoundInt(LabelHeight / 1.4);
    SubTickLength = LineWidth == 1 ? TickLength / 2 : RoundInt(TickLength / 1.4);
    const int n = intervals();
    if (vertical) {
        ScaleWidth = LabelWidth + TickLength + LabelGap;
        ScaleHeight = RoundInt(LabelHeight * double(n) * 1.4);
    } else {
        ScaleWidth = RoundInt(LabelWidth * double(n) * 1.4);
        ScaleHeight = LabelHeight / 2 + TickLength + LabelGap;
    }
}

void TScaleSettings::MeasureVertical(QPainter& p, double valueTo, double valueFrom)
{
    measure(p, valueTo, valueFrom, Layout::Vertical);
}

void TScaleSettings::MeasureHorizontal(QPainter& p, double valueTo, double valueFrom)
{
    measure(p, valueTo, valueFrom, Layout::Horizontal);
}

void TScaleSettings::MeasureRound(QPainter& p, double valueTo, double valueFrom)
{
    measure(p, valueTo, valueFrom, Layout::Round);
}

namespace {
void line(QPainter& p, TColor color, int width, int x1, int y1, int x2, int y2)
{
    p.setPen(pen(color, width));
    p.drawLine(x1, y1, x2, y2);
}
} // namespace

void TScaleSettings::DrawHorizontal(QPainter& p, const TRect& rect)
{
    prepare(p);
    const QColor labelColor = toQColor(m_font->Color());
    const int n = intervals();
    const double x0 = rect.Left;
    // Example: rect 0..200, 5 intervals, 2 substeps: sub 20, major 40, ScaleEnd 200. Each major
    // tick takes the next label, and the end tick takes the last one, which makes n + 1 labels.
    const double sub = (rect.Right - x0) / (double(m_subSteps) * n);
    const double major = m_subSteps * sub;
    ScaleStart = rect.Left;
    ScaleEnd = RoundInt(n * major + x0);
    QString labels = Labels;
    auto label = [&](int x, int y, int anchor) {
        p.setPen(labelColor);
        TextOutValue(p, x, y, anchor, TakeToken(labels, QLatin1Char(';')));
    };
    const bool top = m_posLeftTop;
    // Above the labels, the baseline lies below the label, gap and tick, and the ticks point up
    // (dir −1). Below the labels, the baseline is at the top and the ticks point down.
    const int y = top ? LabelHeight / 2 + rect.Top + LabelGap + TickLength : rect.Top;
    const int dir = top ? -1 : 1;
    if (m_drawLine)
        line(p, m_color, LineWidth, rect.Left, y, ScaleEnd, y);
    auto minorTicks = [&](int k) {
        if (LogScale) {
            for (int h = 1; h <= m_subSteps; ++h) {
                // Log minor ticks sit at log10 of their share of the decade. With 2 substeps, h 1
                // lands at log10(5) × 40 ≈ 28 pixels into the interval, and h 2 lands on the next
                // major tick.
                const int x = RoundInt(Log10(h * 10.0 / m_subSteps) * major + k * major) + rect.Left;
                line(p, m_color, SubLineWidth, x, y, x, y + dir * SubTickLength);
            }
        } else {
            // h 0 falls on the major tick itself.
            for (int h = 0; h < m_subSteps; ++h) {
                const int x = RoundInt(h * sub + x0 + k * major);
                line(p, m_color, SubLineWidth, x, y, x, y + dir * SubTickLength);
            }
        }
    };
    for (int k = 0; k < n; ++k) {
        const int x = RoundInt(k * major + x0);
        line(p, m_color, LineWidth, x, y, x, y + dir * TickLength);
        if (top)
            label(x, rect.Top, 4);
        else
            label(x, rect.Top + TickLength + LabelGap, 1);
        minorTicks(k);
    }
    // The closing label and tick at ScaleEnd follow the loop, because the loop draws only the left
    // tick of each interval.
    if (top)
        label(ScaleEnd, rect.Top, 4);
    else
        label(ScaleEnd, rect.Top + TickLength + LabelGap, 1);
    line(p, m_color, LineWidth, ScaleEnd, y, ScaleEnd, y + dir * TickLength);
}

void TScaleSettings::DrawVertical(QPainter& p, const TRect& rect)
{
    prepare(p);
    const QColor labelColor = toQColor(m_font->Color());
    const int n = intervals();
    // Example: rect top 10, bottom 110, 5 intervals, 2 substeps: sub 10, major 20, ScaleEnd 10.
    // ScaleStart is the bottom edge.
    const double sub = (double(rect.Bottom) - rect.Top) / (double(n) * m_subSteps);
    const double major = m_subSteps * sub;
    ScaleStart = rect.Bottom;
    ScaleEnd = RoundInt(rect.Bottom - n * major);
    QString labels = Labels;
    const bool left = m_posLeftTop;
    const int x = left ? rect.Right : rect.Left;
    const int dir = left ? -1 : 1;
    const int lastY = RoundInt(n * major + rect.Top);
    if (m_drawLine)
        line(p, m_color, LineWidth, x, rect.Top, x, lastY);
    // Runs through k == n, so the last tick also gets its label.
    for (int k = 0; k <= n; ++k) {
        const int y = RoundInt(k * major + rect.Top);
        line(p, m_color, LineWidth, x, y, x + dir * TickLength, y);
        p.setPen(labelColor);
        if (left)
            TextOutValue(p, rect.Right - TickLength - LabelGap + 1, y, 5, TakeToken(labels, QLatin1Char(';')));
        else
            TextOutValue(p, rect.Left + TickLength + LabelGap, y, 3, TakeToken(labels, QLatin1Char(';')));
        // The last tick has no interval beneath it and so no minor ticks.
        if (k == n)
            break;
        if (LogScale) {
            for (int h = 1; h < m_subSteps; ++h) {
                // Log minor ticks are measured up from the next major tick. With 2 substeps and a
                // major of 20, h 1 sits RoundInt(log10(5) × 20) = 14 pixels above it.
                const int my = RoundInt((k + 1) * major + rect.Top)
                               - RoundInt(Log10((m_subSteps - h) * 10.0 / m_subSteps) * major);
                line(p, m_color, SubLineWidth, x, my, x + dir * SubTickLength, my);
            }
        } else {
            for (int h = 0; h < m_subSteps; ++h) {
                const int my = RoundInt(h * sub + rect.Top + k * major);
                line(p, m_color, SubLineWidth, x, my, x + dir * SubTickLength, my);
            }
        }
    }
}

void TScaleSettings::DrawRound(QPainter& p, TRect& rect, int sweepAngle, int startAngle)
{
    drawRoundScale(p, rect, sweepAngle, startAngle, false);
}

// A dial always uses Steps intervals with linear minor ticks. Its ticks are a seventh of the
// radius (at least 3, and subticks at least 1).
void TScaleSettings::DrawDial(QPainter& p, TRect& rect, int sweepAngle, int startAngle)
{
    drawRoundScale(p, rect, sweepAngle, startAngle, true);
}

void TScaleSettings::drawRoundScale(QPainter& p, TRect& rect, int sweepAngle, int startAngle, bool dial)
{
    prepare(p);
    const QColor labelColor = toQColor(m_font->Color());
    const QPoint c0 = RectCenter(rect);
    // Example: width 200, gap 11, label width 20 give R = 11 + 89 − 10 = 90, and ticks of 90 / 8 =
    // 11 on a plain round scale.
    const int R = LabelGap + (rect.width() - 2 * LabelGap) / 2 - LabelWidth / 2;
    TickLength = R / (dial ? 7 : 8);
    SubTickLength = LineWidth == 1 ? TickLength / 2 : RoundInt(TickLength / 1.4);
    if (dial) {
        TickLength = qMax(TickLength, 3);
        SubTickLength = qMax(SubTickLength, 1);
    }
    const int cx = c0.x();
    // The centre sits R below the top plus half a label height, so labels at the top of the circle
    // stay inside rect. Only the width sets R.
    const int cy = R + rect.Top + LabelHeight / 2;
    Center = QPoint(cx, cy);
    const int lw2 = LabelWidth / 2, w2 = LineWidth / 2;
    // rect is replaced by the tick circle's bounding box, adjusted by half the label width and
    // line width. It is handed back to the caller.
    rect = TRect(cx + lw2 - R + w2, cy + lw2 + w2 - R, R + cx + w2 - lw2 - 1, R + cy + w2 - lw2 - 1);
    const int n = qMax(1, dial ? m_steps : intervals());
    // Example: a sweep of 270 with 5 intervals and 2 substeps gives minor angles of 27 and major
    // angles of 54 degrees.
    const double minorAngle = double(sweepAngle) / (double(m_subSteps) * n);
    const double majorAngle = m_subSteps * minorAngle;
    // The reference points start straight above the centre at their radii and are turned to
    // startAngle. Each tick then turns them further by its own angle.
    const QPoint outer = RotatePoint(QPoint(cx, cy - (R - LabelGap)), Center, true, startAngle);
    const QPoint inner = RotatePoint(QPoint(cx, cy - (R - LabelGap - TickLength)), Center, true, startAngle);
    const QPoint minor =
        RotatePoint(QPoint(cx, cy - (R - LabelGap - TickLength + SubTickLength)), Center, true, startAngle);
    const QPoint labelPoint = RotatePoint(QPoint(cx, cy - R), Center, true, startAngle);
    QString labels = Labels;
    auto major = [&](double a) {
        const QPoint o = RotatePoint(outer, Center, true, a), i = RotatePoint(inner, Center, true, a);
        line(p, m_color, LineWidth, o.x(), o.y(), i.x(), i.y());
        const QPoint l = RotatePoint(labelPoint, Center, true, a);
        p.setPen(labelColor);
        TextOutValue(p, l.x(), l.y(), 4, TakeToken(labels, QLatin1Char(';')));
    };
    const bool log = LogScale && !dial;
    for (int k = 0; k < n; ++k) {
        major(k * majorAngle);
        for (int h = 1; h < m_subSteps; ++h) {
            // Minor angles are rounded to whole degrees. Each minor tick runs outward from the
            // inner end of the major ticks by SubTickLength.
            const double a = log ? RoundInt(Log10(h * 10.0 / m_subSteps) * majorAngle + majorAngle * k)
                                 : RoundInt(k * majorAngle + h * minorAngle);
            const QPoint i = RotatePoint(inner, Center, true, a), m = RotatePoint(minor, Center, true, a);
            line(p, m_color, 1, i.x(), i.y(), m.x(), m.y());
        }
    }
    // The closing major tick at the full sweep takes the last of the n + 1 labels.
    major(sweepAngle);
    // For the owners: ArcRect is the circle inset by one tick length, ArcFrom is the inner tick
    // end at the sweep's end, and ArcTo is the outer point at its start.
    ArcRect = TRect(rect.Left + TickLength, rect.Top + TickLength, rect.Right - TickLength,
                    rect.Bottom - TickLength + 1);
    ArcFrom = RotatePoint(inner, Center, true, sweepAngle);
    ArcTo = outer;
    // With one-pixel lines, the returned rectangle moves right and down by one pixel.
    if (LineWidth == 1) {
        ++rect.Left;
        ++rect.Top;
    }
}
