#pragma once
#include "InstrumentMath.h"
#include "InstrumentSettings.h"

#include <QColor>
#include <QPainter>
#include <QPoint>
#include <QString>

// Drawing routines of the instrument widgets on a QPainter, with the class
// library's rectangle rules (right and bottom edges excluded) and colours
// ($00BBGGRR, system colours by their low byte).
namespace instruments {

// The RGB value of a colour (system colours from the application palette).
TColor ColorToRGB(TColor color);
QColor toQColor(TColor color);

// from + round((to - from) / steps * step) per channel (steps 0 taken as 1);
// equal colours give `fromColor` unchanged.
TColor BlendColor(TColor fromColor, TColor toColor, int steps, int step);

// Text of the painter's font.
void TextSize(const QPainter& p, const QString& text, int& width, int& height, QPoint& halfSize);
// The widest label of a list and the text height.
void MeasureLabels(const QPainter& p, const QString& labels, int& maxWidth, int& height);
// Anchor 0..8: which point of the text's box lies on (x, y) (0 top-left,
// 4 centre, 8 bottom-right); any other code draws at (0, 0).
void TextOutAligned(QPainter& p, int x, int y, int anchor, const QString& text);
// A number (a scale label, a value) placed as TextOutAligned places it; one
// that would be cut across by the edge of what is painted on shows
// the overflow mark instead.
void TextOutValue(QPainter& p, int x, int y, int anchor, const QString& text);
void TextOut3D(QPainter& p, int x, int y, const QString& text, int anchor, bool embossed, TColor lowColor,
               TColor highColor, TColor textColor);

// Fills a rectangle with one of the fourteen gradients; nothing on an empty rectangle.
void GradientFill(QPainter& p, const TRect& rect, TColor fromColor, TAbGradSettings::TGradientStyle style,
                  TColor toColor);

// Class library shapes: filled with the brush, outlined with the pen, the
// rectangle's right and bottom edges excluded.
void FillRect(QPainter& p, const TRect& r, TColor color);
void Rectangle(QPainter& p, const TRect& r);          // current pen and brush
void Ellipse(QPainter& p, const TRect& r);            // current pen and brush
// One-pixel frame: top and left in `topLeft`, bottom and right in
// `bottomRight`; the rectangle shrinks by 1.
void Frame3D(QPainter& p, TRect& r, TColor topLeft, TColor bottomRight);

enum TLEDShape { sRound, sArrowLeft, sArrowRight, sArrowUp, sArrowDown, sRectangle };
void DrawLEDShape(QPainter& p, const TRect& rect, int shape, TColor fillColor, TColor penColor);
void DrawKnob(QPainter& p, const QPoint& centre, int radius, TColor fillColor);
void DrawSliderThumb(QPainter& p, const QPoint& centre, int size, TColor faceColor, bool wide);
// Pie of the ellipse in rect from startAngle clockwise from 12 o'clock over sweepAngle.
void DrawPie(QPainter& p, const TRect& rect, double startAngle, double sweepAngle);

// Rotatable shapes: element 0 the header, element 1 the centre, then the polygon.
void SetArrowHeader(QPoint& header, int count, int p1, int p2, int p3);
int ArrowHeaderCount(const QPoint& header);
void DrawRotatedPolygon(QPainter& p, const QList<QPoint>& shape, bool clockwise, QList<QPoint>& rotated, double angle);

} // namespace instruments
