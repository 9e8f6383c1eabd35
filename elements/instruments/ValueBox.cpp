/*
 * Lays out and paints the pieces shared by the captioned instruments. Text sizes are measured once
 * into CaptionMetrics. DrawCaptionStack then trims the caption lines off the bottom of the
 * rectangle, and DrawValueBox places the framed box at the top of what remains. DrawValueBox
 * returns the area DrawValueText paints into. Callers measure first, since both drawing steps read
 * the stored widths and heights.
 */
#include "ValueBox.h"

#include <QFontMetrics>

namespace instruments {

namespace {

// Width is the advance of the text and height is the font's line height, so an empty name still
// reserves a full line.
void sizeOf(const QFontMetrics& fm, const QString& text, int& w, int& h)
{
    w = fm.horizontalAdvance(text);
    h = fm.height();
}

} // namespace

void CaptionMetrics::measure(const QFont& captionFont, const QFont& valueFont, const TSignalSettings& signal,
                             bool withUnit)
{
    const QFontMetrics caption(captionFont);
    sizeOf(caption, signal.Name1(), name1Width, name1Height);
    sizeOf(caption, signal.Name2(), name2Width, name2Height);
    const QFontMetrics value(valueFont);
    sizeOf(value, signal.SizeText(), sizeWidth, sizeHeight);
    sizeOf(value, signal.ValueUnit(), unitWidth, unitHeight);
    // Only the width is cleared, so a hidden unit adds nothing to the width sums while unitHeight
    // stays measured.
    if (!withUnit)
        unitWidth = 0;
}

void DrawCaptionStack(QPainter& p, TRect& r, TAbSBevel* outerBevel, const QFont& font, TColor color,
                      const QString* name1, const QString* name2, const CaptionMetrics& m)
{
    int a = 0;
    if (outerBevel) {
        outerBevel->Draw(p, r);
        // The text is shifted down by half the bevel's shown spacing, so each line sits that far
        // below the edge it was cut from.
        a = outerBevel->shownSpacing() / 2;
    }
    p.save();
    p.setFont(font);
    p.setPen(toQColor(color));
    p.setBrush(Qt::NoBrush);
    // Each call takes h off the bottom of r and paints in that strip, so the first call lands
    // lowest. The width gets one spare pixel beyond the measured advance.
    auto line = [&](const QString& text, int w, int h) {
        r.Bottom -= h;
        const int x = r.Left + (r.width() - w) / 2;
        p.drawText(QRect(x, r.Bottom + a, w + 1, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    };
    if (name2)
        line(*name2, m.name2Width, m.name2Height);
    if (name1)
        line(*name1, m.name1Width, m.name1Height);
    p.restore();
}

TRect ValueBoxRect(const TRect& r, int sizeWidth, int sizeHeight, int unitWidth, int frame, int margin)
{
    // The sizing text, unit and one margin are centred, then x steps left by a margin. For Left 0,
    // Right 100, sizes 40 and 20 and margin 5, x = (100-40-20-5)/2 - 5 = 12. With frame 2 the box
    // ends at 12+40+4+10 = 66.
    const int x = r.Left + (r.Right - r.Left - sizeWidth - unitWidth - margin) / 2 - margin;
    return TRect(x, r.Top, x + sizeWidth + 2 * frame + 2 * margin, r.Top + 2 * frame + sizeHeight);
}

ValueBoxParts DrawValueBox(QPainter& p, const TRect& r, TAbSBevel& frame, const CaptionMetrics& m, int margin,
                           const QString& unit, const QFont& valueFont, TColor unitColor)
{
    ValueBoxParts parts;
    // The unit's width enters the centring only when a unit text is given, whatever m.unitWidth
    // holds.
    parts.box = ValueBoxRect(r, m.sizeWidth, m.sizeHeight, unit.isEmpty() ? 0 : m.unitWidth, frame.TotalWidth(),
                             margin);
    TRect inside = parts.box;
    // Draw turns the copy into the frame's inside, which the unit and value positions are taken
    // from, while parts.box keeps the outside.
    frame.Draw(p, inside);
    if (!unit.isEmpty()) {
        p.save();
        p.setFont(valueFont);
        p.setPen(toQColor(unitColor));
        p.drawText(QRect(inside.Right + margin, inside.Top, m.unitWidth + 1, m.unitHeight),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, unit);
        p.restore();
    }
    // The margin is taken off both sides, so an inside 50 wide with margin 5 leaves 40 for the
    // value.
    parts.valueRect = TRect(inside.Left + margin, inside.Top, inside.Right - margin, inside.Bottom);
    return parts;
}

void DrawValueText(QPainter& p, const TRect& rect, TColor face, const QFont& font, TColor color, const QString& text)
{
    if (rect.isEmpty())
        return;
    p.save();
    // The clip keeps the face fill and the right-aligned text from reaching the frame.
    p.setClipRect(rect.toQRect(), Qt::IntersectClip);
    p.fillRect(rect.toQRect(), toQColor(face));
    p.setFont(font);
    p.setPen(toQColor(color));
    const QFontMetrics fm(font);
    // A text that is too wide is swapped whole for the overflow mark instead of being cut.
    const QString& shown = fm.horizontalAdvance(text) > rect.width() ? ValueOverflowMark() : text;
    // The draw rectangle reaches 1000 pixels left of rect, so right alignment never wraps or
    // shifts a long text, and the clip hides whatever falls left of rect.
    p.drawText(QRect(rect.Left - 1000, rect.Top, rect.width() + 1000, fm.height()),
               Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, shown);
    p.restore();
}

} // namespace instruments
