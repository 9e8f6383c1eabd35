#pragma once
#include "InstrumentPainters.h"
#include "ValueFit.h"

#include <QFont>
#include <QString>

// The two layout pieces that the captioned instruments share: the caption
// stack (outer bevel, then the two name lines at the bottom) and the value
// box (a framed read-out centred at the top, the unit to its right).
namespace instruments {

// Sizes of the texts an instrument lays itself out by: the two names in the
// caption font; the sizing text (the longer section of the value format) and
// the unit in the value font. The unit width is 0 when the unit is not shown.
struct CaptionMetrics {
    int name1Width = 0, name1Height = 0;
    int name2Width = 0, name2Height = 0;
    int sizeWidth = 0, sizeHeight = 0;
    int unitWidth = 0, unitHeight = 0;

    void measure(const QFont& captionFont, const QFont& valueFont, const TSignalSettings& signal, bool withUnit);
};

// Draws the caption stack into r: the outer bevel when given (r becomes its
// inside), then, in the caption font and colour, Name2 as the bottom line and
// Name1 above it, each centred; r loses the lines' heights at the bottom.
void DrawCaptionStack(QPainter& p, TRect& r, TAbSBevel* outerBevel, const QFont& font, TColor color,
                      const QString* name1, const QString* name2, const CaptionMetrics& m);

// The value box at the top of r for a sizing text of sizeWidth × sizeHeight,
// a unit of unitWidth, a frame of total width `frame` and a side margin: the
// box is centred with the unit beside it.
TRect ValueBoxRect(const TRect& r, int sizeWidth, int sizeHeight, int unitWidth, int frame, int margin);

struct ValueBoxParts {
    TRect box;       // outside of the frame
    TRect valueRect; // the inside narrowed by the margin: where the value text goes
};

// Draws the value box at the top of r: the frame with its face, and, when
// `unit` is not empty, the unit right of the box in the value font and
// `unitColor`. The margin is the sizing-text height div 3 for most
// instruments.
ValueBoxParts DrawValueBox(QPainter& p, const TRect& r, TAbSBevel& frame, const CaptionMetrics& m, int margin,
                           const QString& unit, const QFont& valueFont, TColor unitColor);

// What the value box shows for a value text too wide for it: the leading
// digits are never cut away.
inline const QString& ValueOverflowMark()
{
    return elements::valueOverflowMark();
}

// The value text on the box's face: right-aligned at the top of rect; a text
// wider than rect shows ValueOverflowMark() right-aligned instead.
void DrawValueText(QPainter& p, const TRect& rect, TColor face, const QFont& font, TColor color, const QString& text);

} // namespace instruments
