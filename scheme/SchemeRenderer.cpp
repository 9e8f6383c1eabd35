/*
 * Paints a scheme onto a QPainter from a model, a set of loaded pictures and an optional symbol
 * source, in scheme units scaled to pixels by z. paintAll is the full pass: background, grid,
 * background picture, wires, elements and edit marks, in that order so that later layers cover
 * earlier ones. drawElement sends each element kind to a shape routine. These routines share small
 * helpers that convert units, take colours from the element's colour state and keep rectangles and
 * ellipses to the same pixel span. The routines at the end draw marks with an inverting raster
 * operation, so drawing the same mark a second time erases it.
 */
#include "SchemeRenderer.h"

#include <Formats.h>

#include <QPainter>
#include <QPolygon>
#include <cmath>

namespace scheme {

// Sets the alpha byte over the RGB that toRgb gives, so every scheme colour is drawn fully opaque.
QColor toQColor(qint32 colour)
{
    return QColor::fromRgb(QRgb(0xFF000000u | toRgb(colour)));
}

// The model and pictures are held by reference, so both must outlive the renderer; each call draws
// them as they are at that moment.
SchemeRenderer::SchemeRenderer(const SchemeModel& model, const SchemePictures& pictures, SymbolSource symbols)
    : m(model), m_pictures(pictures), m_symbols(std::move(symbols))
{
}

// Converts scheme units to pixels at the model's zoom percent, rounding halves to even: at 150
// percent, 5 gives 7.5 and rounds to 8, while 3 gives 4.5 and rounds to 4.
int SchemeRenderer::z(double c) const
{
    return int(kvx::BankersRound(c * m.zoomPercent / 100.0));
}

// Looks the colour state up with stateColour; only a state it knows changes the pen colour, and
// also the brush when brushToo is set.
void SchemeRenderer::setStateColour(QPainter& p, qint32 colourState, bool brushToo)
{
    qint32 c = 0;
    if (!stateColour(colourState, c))
        return; // any other value leaves the colours as they were
    // Keeps the pen's width and style and changes only its colour.
    QPen pen = p.pen();
    pen.setColor(toQColor(c));
    p.setPen(pen);
    if (brushToo)
        p.setBrush(toQColor(c));
}

// Rectangles and ellipses cover x1..x2-1 and y1..y2-1, as the drawing surface always did.
void SchemeRenderer::rect(QPainter& p, double x1, double y1, double x2, double y2, bool zoom)
{
    // Without zoom the coordinates are taken as pixels and rounded to the nearest. Example at zoom
    // 100: x1 10 and x2 20 give edges 10 and 19, ten pixels wide.
    const int a = zoom ? z(x1) : int(std::lround(x1)), b = zoom ? z(y1) : int(std::lround(y1));
    const int c = zoom ? z(x2) : int(std::lround(x2)), d = zoom ? z(y2) : int(std::lround(y2));
    // qMin and qMax let the corners come in either order.
    p.drawRect(QRect(QPoint(qMin(a, c), qMin(b, d)), QPoint(qMax(a, c) - 1, qMax(b, d) - 1)));
}

void SchemeRenderer::boldRect(QPainter& p, double x1, double y1, double x2, double y2)
{
    // A pen of two pixels lies one pixel outside the box on its left and
    // top: moved in by one, the outline covers the pixels a thin outline
    // and its fill cover, so the next state drawn over it leaves no edge.
    const int a = z(x1), b = z(y1), c = z(x2), d = z(y2);
    p.drawRect(QRect(QPoint(qMin(a, c) + 1, qMin(b, d) + 1), QPoint(qMax(a, c) - 1, qMax(b, d) - 1)));
}

void SchemeRenderer::ellipse(QPainter& p, double x1, double y1, double x2, double y2)
{
    // Uses the same pixel span as rect, so an ellipse fits inside the box that rect would outline
    // for the same corners.
    const int a = z(x1), b = z(y1), c = z(x2), d = z(y2);
    p.drawEllipse(QRect(QPoint(qMin(a, c), qMin(b, d)), QPoint(qMax(a, c) - 1, qMax(b, d) - 1)));
}

void SchemeRenderer::line(QPainter& p, double xa, double ya, double xb, double yb, bool zoom)
{
    if (zoom)
        p.drawLine(z(xa), z(ya), z(xb), z(yb));
    else
        p.drawLine(int(std::lround(xa)), int(std::lround(ya)), int(std::lround(xb)), int(std::lround(yb)));
}

void SchemeRenderer::paintAll(QPainter& p, QSize canvas)
{
    // Antialiasing is off so that edges land on whole pixels, which the one-pixel offsets in rect
    // and boldRect depend on.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor bg = toQColor(m.backgroundColour);
    p.setPen(bg);
    p.setBrush(bg);
    // The canvas is filled with the background colour first, so each pass starts from a blank
    // scheme.
    p.drawRect(QRect(0, 0, canvas.width(), canvas.height()));
    drawGrid(p, canvas);
    if (m.hasBackgroundPicture && !m_pictures.background.isNull()) {
        const QImage& img = m_pictures.background;
        // The background picture is scaled from its own pixel size by the zoom and placed at the
        // top left.
        p.drawImage(QRect(0, 0, z(img.width()), z(img.height())), img);
    }
    drawWires(p);
    // The selected wire's bend marks go over the wires but under the elements.
    if (m_edit && m.wireCount > 0)
        drawWirePoints(p, m.selectedWire);
    // Black pen and white brush are the starting colours for elements whose colour state
    // setStateColour does not know, because it leaves the painter's colours unchanged.
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // Elements are numbered from 1, and higher numbers are drawn over lower ones.
    for (int e = 1; e <= m.elementCount; ++e)
        drawElement(p, e, 2);
    // The selection frame is drawn last so that no element covers it.
    if (m_edit)
        drawSelectionFrame(p, m.selectedElement);
}

void SchemeRenderer::drawGrid(QPainter& p, QSize canvas)
{
    // A step of zero or less would never advance the loops below, so the grid is skipped.
    if (!m.gridVisible || m.gridStep <= 0)
        return;
    const QPen saved = p.pen();
    QPen pen(toQColor(m.gridColour));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    p.setPen(pen);
    const int step = m.gridStep;
    // Lines start one step in, and the test comes after drawing, so one line past the edge is also
    // drawn: width 100 with step 30 draws at 30, 60, 90 and 120. Grid positions are pixels and are
    // not zoomed.
    for (int x = step;; x += step) {
        p.drawLine(x, 0, x, canvas.height());
        if (x > canvas.width())
            break;
    }
    for (int y = step;; y += step) {
        p.drawLine(0, y, canvas.width(), y);
        if (y > canvas.height())
            break;
    }
    p.setPen(saved);
}

void SchemeRenderer::drawWires(QPainter& p)
{
    const QPen savedPen = p.pen();
    // Wires are numbered from 1, and slots whose used flag is unset are skipped.
    for (int w = 1; w <= m.wireCount; ++w) {
        const retprov& r = m.wire(w);
        if (!r.used)
            continue;
        // A wire takes the colour of the element it leaves, else of the one it reaches.
        qint32 c = Colour::Black;
        // Each end counts only if its number lies in 1..MaxElements and stateColour knows that
        // element's colour state; when neither end counts, the wire is black.
        if (!(r.fromElement >= 1 && r.fromElement <= MaxElements && stateColour(m.element(r.fromElement).colourState, c))
            && !(r.toElement >= 1 && r.toElement <= MaxElements && stateColour(m.element(r.toElement).colourState, c)))
            c = Colour::Black;
        QPen pen(toQColor(c));
        // isLine wires are two pixels wide and all others one.
        pen.setWidth(r.isLine ? 2 : 1);
        p.setPen(pen);
        // Between the seven points, x and y change in turn, horizontal run first, so every wire is
        // drawn as axis-parallel segments from (x1, y1) to (x6, y7).
        const QPoint pts[7] = {{z(r.x1), z(r.y1)}, {z(r.x2), z(r.y1)}, {z(r.x2), z(r.y3)}, {z(r.x4), z(r.y3)},
                               {z(r.x4), z(r.y5)}, {z(r.x6), z(r.y5)}, {z(r.x6), z(r.y7)}};
        p.drawPolyline(pts, 7);
    }
    // The pen is restored so that elements drawn after the wires do not take the last wire's
    // colour or width.
    p.setPen(savedPen);
}

void SchemeRenderer::chevrons(QPainter& p, double x, double y, qint32 colourState, int direction)
{
    // Only the pen is set, because the chevrons are lines and need no brush.
    setStateColour(p, colourState, false);
    double dx = 1, dy = 0;
    // Direction 1, which is also the default for any other value, points right; 2 points up, 3
    // left and 4 down, with screen y growing downward.
    switch (direction) {
    case 2: dx = 0; dy = -1; break;
    case 3: dx = -1; dy = 0; break;
    case 4: dx = 0; dy = 1; break;
    default: break;
    }
    // s along the direction, t across it.
    auto pt = [&](double s, double t) { return QPointF(x + s * dx - t * dy, y + s * dy + t * dx); };
    auto seg = [&](QPointF a, QPointF b) { line(p, a.x(), a.y(), b.x(), b.y()); };
    // A stem from 0 to 6 and a short piece from 8 to 10 along the direction, then two V shapes
    // with tips at 6 and 8 whose arms run 4.8 units back and 5 units out to each side.
    seg(pt(0, 0), pt(6, 0));
    seg(pt(8, 0), pt(10, 0));
    seg(pt(6, 0), pt(1.2, 5));
    seg(pt(6, 0), pt(1.2, -5));
    seg(pt(8, 0), pt(3.2, 5));
    seg(pt(8, 0), pt(3.2, -5));
}

void SchemeRenderer::windingSymbol(QPainter& p, int kind, double x, double y, double s, qint32 colourState)
{
    setStateColour(p, colourState, false);
    // q is a quarter of the size; lower lies 0.6 q below y and upper lies 1.12 q above it.
    // Example: size 50 gives q 12.5, lower y + 7.5 and upper y - 14.
    const double q = s / 4;
    const double lower = y + 15 * q / 25, upper = y - 28 * q / 25;
    // Kind 2 is a triangle standing on lower with its tip at upper. Kinds 1 and 3 are three
    // strokes from (x, y), and kind 3 adds a fourth stroke straight down. Any other kind draws
    // nothing, but the pen colour has still been set.
    if (kind == 2) {
        line(p, x + q, lower, x - q, lower);
        line(p, x - q, lower, x, upper);
        line(p, x, upper, x + q, lower);
    } else if (kind == 1 || kind == 3) {
        line(p, x, y, x + q, lower);
        line(p, x, y, x - q, lower);
        line(p, x, y, x, upper);
        if (kind == 3)
            line(p, x, y, x, lower);
    }
}

// Read at a glance: a closed breaker is a solid block in its colour, an
// open one a hollow box on the background, outlined bold, with the bar
// across the line; any other state a thin empty outline.
QColor unknownStateColour()
{
    return QColor(255, 0, 255);
}

void SchemeRenderer::drawBreaker(QPainter& p, const ret& e, double x1, double y1, double x2, double y2)
{
    // badQuality takes priority over the state. The pen colour found here, from the colour state
    // or as the painter already had it, is kept as colour for fills and restored at the end.
    setStateColour(p, e.colourState, false);
    const QPen thin = p.pen();
    const QColor colour = thin.color();
    if (e.badQuality) {
        // Unknown: a hollow box in the unknown colour with a question mark.
        QPen bold = thin;
        bold.setColor(unknownStateColour());
        bold.setWidth(2);
        p.setPen(bold);
        p.setBrush(toQColor(m.backgroundColour));
        boldRect(p, x1, y1, x2, y2);
        const QRect box(QPoint(z(qMin(x1, x2)), z(qMin(y1, y2))), QPoint(z(qMax(x1, x2)) - 1, z(qMax(y1, y2)) - 1));
        QFont f = p.font();
        f.setBold(true);
        // The question mark's pixel size is the box's shorter side minus 4, kept within 6..40: a
        // box of 20 by 30 pixels gives 16.
        f.setPixelSize(qBound(6, qMin(box.width(), box.height()) - 4, 40));
        const QFont saved = p.font();
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
        p.setFont(saved);
        p.setPen(thin);
        // The thin pen and a brush in the element's colour are put back, as the other branches
        // also leave them.
        p.setBrush(colour);
        return;
    }
    // State 1 is a solid block: the brush takes the pen's colour.
    if (e.state == 1) {
        p.setBrush(colour);
        rect(p, x1, y1, x2, y2);
    } else {
        p.setBrush(toQColor(m.backgroundColour));
        if (e.state == 0) {
            QPen bold = thin;
            bold.setWidth(2);
            p.setPen(bold);
            boldRect(p, x1, y1, x2, y2);
        } else {
            rect(p, x1, y1, x2, y2);
        }
        // w and h are in scheme units before zoom, so the bar spans the middle half of the box,
        // from a quarter to three quarters, at any zoom.
        const double w = x2 - x1, h = y2 - y1;
        // Orientation 2 gets a horizontal bar and orientation 1 a vertical one; other orientations
        // get no bar.
        if (e.state == 0 && e.orientation == 2)
            line(p, x1 + w / 4, y1 + h / 2, x1 + 3 * w / 4, y1 + h / 2);
        else if (e.state == 0 && e.orientation == 1)
            line(p, x1 + w / 2, y1 + h / 4, x1 + w / 2, y1 + 3 * h / 4);
        p.setPen(thin);
    }
    p.setBrush(colour);
}

void SchemeRenderer::drawDisconnector(QPainter& p, const ret& e)
{
    // The colour state sets the pen first, and badQuality then replaces only its colour.
    setStateColour(p, e.colourState, false);
    if (e.badQuality) {
        // Unknown: the blade halfway, in the unknown colour.
        QPen pen = p.pen();
        pen.setColor(unknownStateColour());
        p.setPen(pen);
    }
    const double x1 = e.x1, y1 = e.y1, x2 = e.x2, y2 = e.y2, w = x2 - x1, h = y2 - y1;
    // Both pens copy the current pen, so they share its colour and differ only in width.
    QPen thick = p.pen();
    thick.setWidth(3);
    QPen thin = p.pen();
    thin.setWidth(1);
    if (e.orientation == 2) {
        // Orientation 2 runs vertically along column c, which is half the width rounded. The
        // contact bar sits at 15/55 of the height and the blade's foot at 40/55.
        const double c = std::round(w / 2);
        p.setPen(thin);
        line(p, x1 + c, y1, x1 + c, y1 + 15 * h / 55);
        line(p, x1 + c, y1 + 4 * h / 5.5, x1 + c, y2);
        p.setPen(thick);
        line(p, x1 + 16 * c / 18, y1 + 15 * h / 55, x1 + 20 * c / 18, y1 + 15 * h / 55);
        const double ex = x1 + c, ey = y1 + 4 * h / 5.5;
        // The blade runs from its foot to a point right of the line, at 31/18 of c, for state 0;
        // straight up the line for state 1; and to the bar's right end otherwise, which includes
        // every badQuality element.
        if (e.state == 0 && !e.badQuality)
            line(p, x1 + 31 * c / 18, y1 + 17 * h / 55, ex, ey);
        else if (e.state == 1 && !e.badQuality)
            line(p, x1 + c, y1 + 17 * h / 55, ex, ey);
        else
            line(p, x1 + 20 * c / 18, y1 + 15 * h / 55, ex, ey);
    } else {
        // The horizontal form runs along mid, half the height rounded, with the bar at 15/55 of
        // the width and the blade's foot at 42/55.
        const double half = std::round(h / 2), mid = y1 + half;
        p.setPen(thin);
        line(p, x1, mid, x1 + 15 * w / 55, mid);
        line(p, x1 + 42 * w / 55, mid, x2, mid);
        p.setPen(thick);
        line(p, x1 + 15 * w / 55, y1 + 13.0 / 17 * half, x1 + 15 * w / 55, y1 + 21.0 / 17 * half);
        const double ex = x1 + 42 * w / 55;
        // State 0 lifts the blade's far end to the top edge, state 1 lays it along the line, and
        // anything else ends it at the bar's lower end.
        if (e.state == 0 && !e.badQuality)
            line(p, x1 + 17 * w / 55, y1, ex, mid);
        else if (e.state == 1 && !e.badQuality)
            line(p, x1 + 15 * w / 55, mid, ex, mid);
        else
            line(p, x1 + 15 * w / 55, y1 + 21.0 / 17 * half, ex, mid);
    }
    // The thin pen is left set so that a following element does not inherit the thick blade width.
    p.setPen(thin);
}

void SchemeRenderer::drawTransformer(QPainter& p, const ret& e)
{
    const double x1 = e.x1, y1 = e.y1, x2 = e.x2, y2 = e.y2, w = x2 - x1, h = y2 - y1;
    // lw and rw, 41.1 and 58.8 percent of the width truncated, place two overlapping ellipses:
    // width 34 gives lw 13 and rw 19, so the first spans 0..19 and the second 13..34.
    const double lw = std::trunc(w * 0.411), rw = std::trunc(w * 0.588);
    const double th = std::trunc(h * 0.411), bh = std::trunc(h * 0.588);
    // first and second are colour states read from stateLine and sourceKind, while windingSymbol
    // takes its kinds from role and windingFlag2.
    const qint32 first = e.stateLine, second = e.sourceKind;
    // With no brush, the overlapping ellipses stay hollow and both outlines show.
    p.setBrush(Qt::NoBrush);
    switch (e.orientation) {
    // Orientation 1 adds winding symbols at 2.5/8 and 6/8 of the width on the pin1Y line and then
    // falls through to draw the ellipses. Orientation 3 draws only the ellipses, with the two
    // colours swapped.
    case 1:
        windingSymbol(p, e.role, std::round(x1 + 2.5 * w / 8), e.pin1Y, h, first);
        windingSymbol(p, e.windingFlag2, std::round(x1 + 6 * w / 8), e.pin1Y, h, second);
        [[fallthrough]];
    case 3: {
        const bool swap = e.orientation == 3;
        setStateColour(p, swap ? second : first, false);
        ellipse(p, x1, y1, x1 + rw, y2);
        setStateColour(p, swap ? first : second, false);
        ellipse(p, x1 + lw, y1, x2, y2);
        break;
    }
    // The vertical forms mirror this along the height: 2 has winding symbols, and 4 has none and
    // swaps the colours. Orientations other than 1..4 draw nothing.
    case 2:
        windingSymbol(p, e.role, e.pin1X, std::round(y1 + 2.5 * h / 8), w, first);
        windingSymbol(p, e.windingFlag2, e.pin1X, std::round(y1 + 6 * h / 8), w, second);
        [[fallthrough]];
    case 4: {
        const bool swap = e.orientation == 4;
        setStateColour(p, swap ? second : first, false);
        ellipse(p, x1, y1, x2, y1 + bh);
        setStateColour(p, swap ? first : second, false);
        ellipse(p, x1, y1 + th, x2, y2);
        break;
    }
    default:
        break;
    }
    // The brush is left in the pen's colour, as the other shape routines leave it.
    p.setBrush(p.pen().color());
}

void SchemeRenderer::drawPictureElement(QPainter& p, const ret& e)
{
    const QPen savedPen = p.pen();
    const QBrush savedBrush = p.brush();
    // Picture slots count from 1, and both pictureOn and pictureOff must be non-empty before the
    // element's slot is used at all.
    const bool hasPictures = e.pictureNo >= 1 && e.pictureNo <= MaxPictures && !e.pictureOn.isEmpty()
                             && !e.pictureOff.isEmpty();
    // badQuality with state 0 or 1 takes this branch even when the slot's images failed to load;
    // that case falls through to the hatched box below.
    if (hasPictures && e.badQuality && (e.state == 0 || e.state == 1)) {
        // Unknown: the picture with what tells its two states apart (every
        // pixel in which they differ) in the unknown colour.
        const QImage& on = m_pictures.on[e.pictureNo];
        const QImage& off = m_pictures.off[e.pictureNo];
        const QRect target(QPoint(z(e.x1), z(e.y1)), QPoint(z(e.x2) - 1, z(e.y2) - 1));
        // target is valid only when z(x2) exceeds z(x1) and z(y2) exceeds z(y1).
        if (!on.isNull() && !off.isNull() && target.isValid()) {
            // Both images are scaled to the target's size and format so that their pixels compare
            // one for one. If the two pictures differ in only a few pixels, only those turn the
            // unknown colour and the rest shows the on picture.
            QImage a = on.scaled(target.size()).convertToFormat(QImage::Format_ARGB32);
            const QImage b = off.scaled(target.size()).convertToFormat(QImage::Format_ARGB32);
            const QRgb unknown = unknownStateColour().rgb();
            for (int y = 0; y < a.height(); ++y) {
                auto* pa = reinterpret_cast<QRgb*>(a.scanLine(y));
                const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
                for (int x = 0; x < a.width(); ++x)
                    pa[x] = pa[x] != pb[x] ? unknown : pa[x];
            }
            p.drawImage(target, a);
        } else {
            p.setPen(unknownStateColour());
            p.setBrush(QBrush(unknownStateColour(), Qt::BDiagPattern));
            rect(p, e.x1, e.y1, e.x2, e.y2);
        }
    } else if (hasPictures && ((e.state != 0 && e.state != 1) || e.badQuality)) {
        // Invalid state: crossed out.
        p.setPen(QColor(255, 0, 0));
        p.setBrush(QColor(128, 128, 0));
        line(p, e.x1, e.y1, e.x2, e.y2, false);
        line(p, e.x2, e.y1, e.x1, e.y2, false);
    } else {
        const QImage* img = nullptr;
        // With pictures, this branch is reached only with state 0 or 1 and badQuality unset, so
        // state 1 shows on and state 0 shows off.
        if (hasPictures)
            img = e.state == 1 ? &m_pictures.on[e.pictureNo] : &m_pictures.off[e.pictureNo];
        if (img && !img->isNull()) {
            p.drawImage(QRect(QPoint(z(e.x1), z(e.y1)), QPoint(z(e.x2) - 1, z(e.y2) - 1)), *img);
        } else {
            // No pictures (or none could be read): a black frame.
            p.setPen(Qt::black);
            rect(p, e.x1, e.y1, e.x2, e.y2, false);
        }
    }
    // Pen and brush are restored so that a picture element leaves the painter as it found it.
    p.setPen(savedPen);
    p.setBrush(savedBrush);
}

void SchemeRenderer::drawSymbol(QPainter& p, const ret& e, int n, int mode)
{
    // Mode 3 erases by filling the element's box with the background colour.
    if (mode == 3) {
        const QPen savedPen = p.pen();
        const QBrush savedBrush = p.brush();
        const QColor bg = toQColor(m.backgroundColour);
        p.setPen(bg);
        p.setBrush(bg);
        rect(p, e.x1, e.y1, e.x2, e.y2, false);
        p.setPen(savedPen);
        p.setBrush(savedBrush);
        return;
    }
    // The symbol index packs kind, orientation, colour state and state: kind 5, orientation 1,
    // colour state 2 and state 1 give 60 + 6 + 4 + 1 = 71.
    const int index = e.kind * 12 + e.orientation * 6 + e.colourState * 2 + e.state;
    // An empty SymbolSource, or a null image from it, falls back to the drawn frame below.
    const QImage img = m_symbols ? m_symbols(index) : QImage();
    if (!img.isNull()) {
        p.drawImage(QRect(QPoint(z(e.x1), z(e.y1)), QPoint(z(e.x2) - 1, z(e.y2) - 1)), img);
    } else {
        // No symbol picture: the frame in the state colour, a line along it when on.
        const QBrush savedBrush = p.brush();
        setStateColour(p, e.colourState, false);
        p.setBrush(Qt::NoBrush);
        rect(p, e.x1, e.y1, e.x2, e.y2);
        const double w = e.x2 - e.x1, h = e.y2 - e.y1;
        if (e.state == 1) {
            // Orientations 2 and 4 put the line down the middle and the others put it across; any
            // state other than 1 leaves the frame empty.
            if (e.orientation == 2 || e.orientation == 4)
                line(p, e.x1 + w / 2, e.y1, e.x1 + w / 2, e.y2);
            else
                line(p, e.x1, e.y1 + h / 2, e.x2, e.y1 + h / 2);
        }
        p.setBrush(savedBrush);
    }
    // Mode 1 adds the selection frame, which itself draws only in edit mode.
    if (mode == 1)
        drawSelectionFrame(p, n);
}

void SchemeRenderer::drawElement(QPainter& p, int n, int mode)
{
    // Element numbers run from 1 to elementCount, and any other number draws nothing.
    if (n < 1 || n > m.elementCount)
        return;
    const ret& e = m.element(n);
    // Unused slots, and kinds at or above Kind::FirstToolCode, are never drawn.
    if (!e.used || e.kind >= Kind::FirstToolCode)
        return;
    const double x1 = e.x1, y1 = e.y1, x2 = e.x2, y2 = e.y2, w = x2 - x1, h = y2 - y1;
    switch (e.kind) {
    case Kind::Node:
        // Nodes also fill with the pen colour, so a node is a solid dot.
        setStateColour(p, e.colourState, true);
        ellipse(p, x1, y1, x2, y2);
        break;
    case Kind::BusBar: {
        setStateColour(p, e.colourState, true);
        rect(p, x1, y1, x2, y2);
        // Draws one hollow circle per attached wire, evenly spaced: along 120 units with 3 wires
        // the step is 20 and the centres fall at 20, 60 and 100; a bar 16 units across gives
        // radius 5.
        const int count = m.attachedWireCount(n);
        if (count > 0) {
            const QBrush saved = p.brush();
            p.setBrush(toQColor(m.backgroundColour));
            const bool horizontal = e.orientation == 2;
            const double step = std::round((horizontal ? w : h) / (2.0 * count));
            const double r = std::round((horizontal ? h : w) / 3.2);
            for (int k = 0; k < count; ++k) {
                const double cx = horizontal ? x1 + step + 2 * k * step : x1 + w / 2;
                const double cy = horizontal ? y1 + h / 2 : y1 + step + 2 * k * step;
                ellipse(p, cx - r, cy - r, cx + r, cy + r);
            }
            p.setBrush(saved);
        }
        break;
    }
    case Kind::PlugContact:
        // The chevrons sit at a pin chosen by orientation and point in that orientation's
        // direction; other orientations draw nothing.
        switch (e.orientation) {
        case 1: chevrons(p, e.pin1X, e.pin1Y, e.colourState, 1); break;
        case 2: chevrons(p, e.pin1X, e.pin2Y, e.colourState, 2); break;
        case 3: chevrons(p, e.pin2X, e.pin1Y, e.colourState, 3); break;
        case 4: chevrons(p, e.pin1X, e.pin1Y, e.colourState, 4); break;
        default: break;
        }
        break;
    case Kind::Picture:
        drawPictureElement(p, e);
        break;
    case Kind::Transformer2:
        drawTransformer(p, e);
        break;
    case Kind::Disconnector:
        drawDisconnector(p, e);
        break;
    case Kind::Breaker:
        drawBreaker(p, e, x1, y1, x2, y2);
        break;
    case Kind::WithdrawableBreaker: {
        // Orientation 2 is vertical. The breaker box is shortened by 19 units at each end, the
        // chevrons sit 9 units in from the pins, and short lines from 8 to 19 units in join them
        // to the box.
        const bool vertical = e.orientation == 2;
        if (vertical) {
            drawBreaker(p, e, x1, y1 + 19, x2, y2 - 19);
            chevrons(p, e.pin1X, e.pin1Y + 9, e.colourState, 2);
            chevrons(p, e.pin1X, e.pin2Y - 9, e.colourState, 4);
            line(p, e.pin1X, y1 + 8, e.pin1X, y1 + 19);
            line(p, e.pin1X, y2 - 19, e.pin1X, y2 - 8);
        } else {
            drawBreaker(p, e, x1 + 19, y1, x2 - 19, y2);
            chevrons(p, e.pin2X - 9, e.pin1Y, e.colourState, 1);
            chevrons(p, e.pin1X + 9, e.pin1Y, e.colourState, 3);
            line(p, x1 + 8, e.pin1Y, x1 + 19, e.pin1Y);
            line(p, x2 - 19, e.pin1Y, x2 - 8, e.pin1Y);
        }
        break;
    }
    case Kind::CrossedRect: {
        setStateColour(p, e.colourState, false);
        const QBrush saved = p.brush();
        p.setBrush(Qt::NoBrush);
        rect(p, x1, y1, x2, y2);
        if (e.orientation == 2)
            line(p, x1 + w / 2, y1, x1 + w / 2, y2);
        else
            line(p, x1, y1 + h / 2, x2, y1 + h / 2);
        p.setBrush(saved);
        break;
    }
    case Kind::Load25:
    case Kind::Load30:
        // Loads fill their triangle with the colour state's colour too, because the brush is set
        // as well as the pen.
        setStateColour(p, e.colourState, true);
        // Orientation 2 drops a stem half the height from pin1Y, then a triangle across the lower
        // half with its tip at y2. The other orientations run the stem right from pin1 and put the
        // triangle's tip at pin2X.
        if (e.orientation == 2) {
            line(p, x1 + w / 2, e.pin1Y, x1 + w / 2, e.pin1Y + h / 2);
            p.drawPolygon(QPolygon({QPoint(z(x1), z(y1 + h / 2)), QPoint(z(x2), z(y1 + h / 2)), QPoint(z(e.pin1X), z(y2))}));
        } else {
            line(p, e.pin1X, e.pin1Y, e.pin1X + w / 2, e.pin1Y);
            p.drawPolygon(QPolygon({QPoint(z(e.pin1X + w / 2), z(y1)), QPoint(z(e.pin1X + w / 2), z(y2)),
                                    QPoint(z(e.pin2X), z(y1 + h / 2))}));
        }
        break;
    case Kind::Substation:
        // Substation draws with whatever pen and brush the painter holds.
        rect(p, x1, y1, x2, y2);
        break;
    // These transformer kinds draw nothing here.
    case Kind::PowerTransformer3:
    case Kind::Transformer:
    case Kind::PowerTransformer2:
        break;
    default:
        // Kinds 3..99 not handled above are symbol elements, the only ones that mode reaches.
        if (e.kind >= 3 && e.kind <= 99)
            drawSymbol(p, e, n, mode);
        break;
    }
}

void SchemeRenderer::drawSelectionFrame(QPainter& p, int n)
{
    if (!m_edit || n < 1 || n > m.elementCount)
        return;
    const ret& e = m.element(n);
    // Nodes get no frame.
    if (!e.used || e.kind == Kind::Node)
        return;
    const QPen savedPen = p.pen();
    const QBrush savedBrush = p.brush();
    p.setBrush(QColor(0, 255, 0));
    p.setPen(QColor(128, 0, 128));
    // Places a 2 by 2 marker at each corner of the element's box.
    for (QPoint c : {QPoint(z(e.x1), z(e.y1)), QPoint(z(e.x2), z(e.y1)), QPoint(z(e.x1), z(e.y2)), QPoint(z(e.x2), z(e.y2))})
        p.drawRect(QRect(c, QSize(2, 2)));
    // Both power transformer kinds also get a blue dot at pin3.
    if (e.kind == Kind::PowerTransformer3 || e.kind == Kind::PowerTransformer2) {
        p.setPen(QColor(0, 0, 255));
        p.setBrush(QColor(0, 0, 255));
        p.drawEllipse(QRect(QPoint(z(e.pin3X), z(e.pin3Y)), QSize(2, 2)));
    }
    p.setPen(savedPen);
    p.setBrush(savedBrush);
}

void SchemeRenderer::drawWirePoints(QPainter& p, int w)
{
    if (w < 1 || w > m.wireCount)
        return;
    const retprov& r = m.wire(w);
    const QPen savedPen = p.pen();
    const QBrush savedBrush = p.brush();
    p.setPen(Qt::black);
    p.setBrush(QColor(123, 240, 208));
    // Marks six of the wire's seven points; the end point (x6, y7) gets no mark.
    const QPoint pts[6] = {{z(r.x1), z(r.y1)}, {z(r.x2), z(r.y1)}, {z(r.x2), z(r.y3)},
                           {z(r.x4), z(r.y3)}, {z(r.x4), z(r.y5)}, {z(r.x6), z(r.y5)}};
    for (QPoint c : pts)
        p.drawRect(QRect(c, QSize(2, 2)));
    p.setPen(savedPen);
    p.setBrush(savedBrush);
}

void SchemeRenderer::drawWireGuide(QPainter& p, int w, int segment, QSize canvas)
{
    if (w < 1 || w > m.wireCount)
        return;
    const retprov& r = m.wire(w);
    p.save();
    // NotSourceXorDestination with a black pen inverts the pixels it covers, so drawing the same
    // guide again restores them; save and restore keep this mode off later drawing.
    p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    // Segment codes 23 and 45 draw a vertical guide through x2 or x4 across the canvas, and 34 and
    // 56 a horizontal guide through y3 or y5; any other code draws nothing.
    switch (segment) {
    case 23: p.drawLine(z(r.x2), 0, z(r.x2), canvas.height()); break;
    case 45: p.drawLine(z(r.x4), 0, z(r.x4), canvas.height()); break;
    case 34: p.drawLine(0, z(r.y3), canvas.width(), z(r.y3)); break;
    case 56: p.drawLine(0, z(r.y5), canvas.width(), z(r.y5)); break;
    default: break;
    }
    p.restore();
}

void SchemeRenderer::drawBand(QPainter& p, QPoint a, QPoint b)
{
    p.save();
    p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // a and b are in scheme units, because rect zooms them like the rest of the scheme.
    rect(p, a.x(), a.y(), b.x(), b.y());
    p.restore();
}

void SchemeRenderer::drawXorFrame(QPainter& p, const QRect& r)
{
    p.save();
    p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // QRect's right and bottom are inclusive while rect takes exclusive far edges, so one is added
    // to each; at zoom 100 the frame covers exactly r's pixels.
    rect(p, r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    p.restore();
}

} // namespace scheme
