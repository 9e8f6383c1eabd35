/*
 * Implements the tank's vessel settings and the tank control. The TTankSettings setters check
 * their ranges, then emit OnChange when the outline changes or OnChange2 when only the drawing
 * changes; TAbTank::Loaded connects those signals once. paintEvent builds the whole picture in an
 * offscreen image: background, liquid, the PPH band below it, the outline pen, an optional value
 * box and the state marks. It then copies that image to the widget, clipped to Outline(), and
 * leaves the layout it used in LevelTop, BandTop and ValueRect.
 */
#include "Tank.h"

#include <QPainter>

using namespace instruments;

// ---- TTankSettings -----------------------------------------------------------------------------------

void TTankSettings::setStyle(TTankStyle v)
{
    // The check relies on the enum's order, tsHorizontal through tsRectangle; a value outside it
    // returns without emitting anything.
    if (v < tsHorizontal || v > tsRectangle)
        return;
    m_style = v;
    emit OnChange(this);
}

void TTankSettings::setCraterWidth(int v)
{
    if (v >= 1 && v <= 50)
        m_craterWidth = v;
    emit OnChange(this);
}

void TTankSettings::setBkColor(TColor v)
{
    m_bkColor = v;
    emit OnChange2(this);
}

void TTankSettings::setColor(TColor v)
{
    m_color = v;
    emit OnChange2(this);
}

void TTankSettings::setPenWidth(int v)
{
    if (v >= 0 && v <= 10)
        m_penWidth = v;
    emit OnChange2(this);
}

void TTankSettings::setPenColor(TColor v)
{
    m_penColor = v;
    emit OnChange2(this);
}

// ---- TAbTank ------------------------------------------------------------------------------------------

TAbTank::TAbTank(QObject* owner)
    : TAbDisplayControl(owner, true, SizeRule::OnlyWhenOn), m_bevelValue(new TAbSBevel(this)),
      m_tank(new TTankSettings(this))
{
    // Auto sizing is off, so the size set below stays as it is.
    m_autoSize = false;
    Font()->setName(QStringLiteral("System"));
    Font()->setSize(10);
    Font()->setColor(TColor(0xFF000014));
    m_bevelValue->setStyle(TAbSBevel::bsLowered);
    m_bevelValue->setSpacing(0);
    m_bevelValue->setColor(TColor(0xFF000010));
    m_bevelValue->setColorShadowFrom(0);
    m_bevelValue->setColorShadowTo(0);
    m_bevelValue->setColorHighLightFrom(TColor(0xFF00000F));
    m_bevelValue->setColorHighLightTo(TColor(0xFF00000F));
    resize(164, 281);
}

void TAbTank::Loaded()
{
    // Loaded can run more than once; without this guard each call would add another set of
    // connections, and every change would then repaint or recompute several times.
    if (!m_tankWired) {
        m_tankWired = true;
        // Drawing-only changes repaint; outline changes recompute first.
        connect(m_bevelValue, &TAbPersistent::OnChange, this, [this] { update(); });
        connect(m_tank, &TTankSettings::OnChange2, this, [this] { update(); });
        connect(m_tank, &TTankSettings::OnChange, this, [this] { Change(); });
    }
    // Base loading runs after the connections exist.
    TAbDisplayControl::Loaded();
}

void TAbTank::SetPPH(float x)
{
    // The negated range test also rejects NaN, since every comparison with NaN is false; an equal
    // share returns without a repaint.
    if (x == m_pph || !(x >= 0 && x <= 100))
        return;
    m_pph = x;
    update();
}

void TAbTank::SetPPHColor(TColor v)
{
    // Like the setters below, this repaints only when the value actually changes.
    if (v != m_pphColor) {
        m_pphColor = v;
        update();
    }
}

void TAbTank::SetOptions(TTankOptions v)
{
    if (v != m_options) {
        m_options = v;
        update();
    }
}

void TAbTank::SetFontUnitCol(TColor v)
{
    if (v != m_fontUnitCol) {
        m_fontUnitCol = v;
        update();
    }
}

void TAbTank::SetVIndOffsX(int v)
{
    if (v != m_offX) {
        m_offX = v;
        update();
    }
}

void TAbTank::SetVIndOffsY(int v)
{
    if (v != m_offY) {
        m_offY = v;
        update();
    }
}

QPainterPath TAbTank::Outline() const
{
    const int W = width(), H = height();
    const QRectF r(0, 0, W, H);
    QPainterPath path;
    switch (m_tank->Style()) {
    case TTankSettings::tsHorizontal:
        // Integer division truncates: at the default 164×281 the x radius is (164/3)/2.0 = 54/2.0
        // = 27 and the y radius is 140.5, so the ends are fully round.
        path.addRoundedRect(r, (W / 3) / 2.0, H / 2.0);
        break;
    case TTankSettings::tsVertical:
        // At 164×281 the x radius is 82 and the y radius is (281/3)/2.0 = 46.5.
        path.addRoundedRect(r, W / 2.0, (H / 3) / 2.0);
        break;
    case TTankSettings::tsEllipse:
        path.addEllipse(r);
        break;
    case TTankSettings::tsRoundRect: {
        // At 164×281, qMin gives 164, 164/3 = 54 and 54/2.0 = 27 for both radii.
        const double d = qMin(W, H) / 3 / 2.0;
        path.addRoundedRect(r, d, d);
        break;
    }
    case TTankSettings::tsCrater: {
        // At W=164 and cw=20, p = 72. The polygon runs along the full top edge, slopes in to a
        // spout from x=72 to x=92 that starts at H-10, and ends at the bottom.
        const int cw = m_tank->CraterWidth(), p = (W - cw) / 2;
        path.setFillRule(Qt::WindingFill);
        path.addPolygon(QPolygonF({QPointF(0, 0), QPointF(W, 0), QPointF(p + cw, H - cw / 2), QPointF(p + cw, H),
                                   QPointF(p, H), QPointF(p, H - cw / 2)}));
        path.closeSubpath();
        break;
    }
    case TTankSettings::tsRectangle:
        path.addRect(r);
        break;
    }
    return path;
}

void TAbTank::paintEvent(QPaintEvent*)
{
    const int W = width(), H = height();
    if (W <= 0 || H <= 0)
        return;
    const int pw = m_tank->PenWidth();
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(toQColor(m_tank->BkColor()));
    {
        QPainter g(&img);
        // Position is mapped over 0..1000 onto the height inside the pen. For example, H=281 and
        // pw=2 give ppm = 0.277 and y0 = 279; Position 400 then gives 400×0.277 = 110.8, rounded
        // to 111, so LevelTop = 168.
        const double ppm = (H - 2 * pw) / 1000.0;
        const int y0 = H - pw;
        LevelTop = y0 - RoundInt(Position * ppm);
        // The band's height is PPH percent of the level's height. Continuing the example, PPH 50
        // gives 200×0.277 = 55.4, rounded to 55, so BandTop = 224. PPH 0 leaves the band only the
        // bottom pw rows.
        BandTop = y0 - RoundInt(Position * double(m_pph) * 0.01 * ppm);
        const bool sector = SectorActive1 || SectorActive2 || SectorActive3;
        // The sector colour replaces the liquid colour only when opUseSectorColors is set and at
        // least one sector is active.
        const TColor liquid = has(opUseSectorColors) && sector ? SectorColor : m_tank->Color();
        g.fillRect(QRect(0, LevelTop, W, BandTop - LevelTop), toQColor(liquid));
        g.fillRect(QRect(0, BandTop, W, H - BandTop), toQColor(m_pphColor));
        // The outline, half of its pen outside the vessel.
        if (pw > 0) {
            // The pen is twice PenWidth wide; the final clip to the outline cuts off the outer
            // half, so PenWidth pixels show.
            QPen pen(toQColor(m_tank->PenColor()), 2 * pw);
            pen.setJoinStyle(Qt::MiterJoin);
            g.setPen(pen);
            g.setBrush(Qt::NoBrush);
            g.setRenderHint(QPainter::Antialiasing, true);
            g.drawPath(Outline());
            g.setRenderHint(QPainter::Antialiasing, false);
        }
        // Reset so that ValueRect stays empty whenever opValue is off.
        ValueRect = TRect();
        if (has(opValue)) {
            CaptionMetrics m;
            const QFont font = qfont(Font());
            m.measure(font, font, *SignalSettings(), has(opUnit));
            const int v = m_bevelValue->TotalWidth();
            // Centres the value box vertically, counting the bevel on both sides, then shifts it
            // by VIndOffsY. VIndOffsX moves its left edge.
            const int top = (H - 2 * v - m.sizeHeight) / 2 + m_offY;
            const ValueBoxParts box =
                DrawValueBox(g, TRect(m_offX, top, m_offX + W, H), *m_bevelValue, m, m.sizeHeight / 3,
                             has(opUnit) ? SignalSettings()->ValueUnit() : QString(), font, m_fontUnitCol);
            ValueRect = box.valueRect;
            DrawValueText(g, ValueRect, m_bevelValue->Color(), font, Font()->Color(), ValueText);
        }
        // The state marks are drawn in a colour contrasting with the liquid colour actually used.
        paintState(g, TRect(0, 0, W, H), contrastTo(liquid));
    }
    QPainter p(this);
    // Pixels of the image outside the outline, such as the corners around a rounded or elliptic
    // vessel, never reach the widget.
    p.setClipPath(Outline());
    p.drawImage(0, 0, img);
}
