/*
 * Holds one scheme window's drawn elements, wires and element-wire matrix in fixed 1-based tables
 * sized by MaxElements and MaxWires, with slot 0 of each table kept as a scratch record.
 * elementCount and wireCount mark how far the tables are in use. Allocation reuses freed slots
 * below elementCount, and deleting an element lowers the count past freed slots at the top. Editor
 * actions find their target through hit tests on elements, corner handles and wire segments. Pins
 * follow every geometry change: a move shifts them, while a resize or turn lays them out again
 * from the frame and orientation.
 */
#include "SchemeModel.h"

#include <Formats.h>
#include <ValueTexts.h>

#include <QPoint>
#include <QtGlobal>

namespace scheme {

namespace {
// Row stride of the flat matrix: cell (e, w) sits at e * MatrixColumns + w, so column 0 of every
// row stays unused, like slot 0.
constexpr int MatrixColumns = MaxWires + 1;

// Sizes at orientation 1 before the reduction by 1.4 (codes from 3 upwards).
FrameSize baseSize(qint32 kind)
{
    switch (kind) {
    case 1: return {6, 6};
    case 2: return {5, 55};
    case 4: case 5: case 6: return {75, 43};
    case 7: return {51, 43};
    case 8: return {52, 42};
    case 9: return {80, 40};
    case 10: return {22, 42};
    case 15: case 16: case 17: case 18: case 23: case 24: case 50: return {40, 35};
    case 19: case 25: case 30: return {30, 15};
    // Codes not listed, 3 among them, get a 0 by 0 frame.
    default: return {0, 0};
    }
}
} // namespace

FrameSize defaultFrameSize(qint32 kind, qint32 orientation)
{
    FrameSize s = baseSize(kind);
    const bool vertical = orientation == 2 || orientation == 4;
    // Codes 8 and 10 keep their shape in both orientations.
    if (vertical && kind != 8 && kind != 10)
        std::swap(s.width, s.height);
    // Codes 1 and 2 keep their base size; the others are divided by 1.4 with halves rounded to
    // even. Example: code 4 at orientation 2 is swapped to 43 by 75, then becomes 31 by 54 (30.71
    // and 53.57 rounded).
    if (kind >= 3) {
        s.width = qint32(kvx::BankersRound(s.width / 1.4));
        s.height = qint32(kvx::BankersRound(s.height / 1.4));
    }
    return s;
}

quint32 toRgb(qint32 colour)
{
    const quint32 c = quint32(colour);
    // An all-ones top byte marks a system colour whose low byte picks a table entry, and an index
    // of 31 or more gives 0xF0F0F0. Otherwise the red and blue bytes trade places, so 0x000000FF
    // becomes 0xFF0000, and any other top byte is dropped.
    if ((c & 0xFF000000u) == 0xFF000000u) {
        // Desktop defaults of the system colours.
        static const quint32 system[31] = {
            0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
            0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
            0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
            0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};
        const quint32 index = c & 0xFFu;
        return index < 31 ? system[index] : 0xF0F0F0;
    }
    // 0x00BBGGRR -> 0xRRGGBB
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

bool stateColour(qint32 colourState, qint32& colour)
{
    // Only state codes 1 to 3 choose a colour; any other code returns false and leaves `colour` as
    // it was.
    switch (colourState) {
    case 1: colour = Colour::StateGreen; return true;
    case 2: colour = Colour::StateBlue; return true;
    case 3: colour = Colour::StateRed; return true;
    default: return false;
    }
}

// Each table has one extra slot, so numbers 1..MaxElements and 1..MaxWires index it directly; the
// matrix and previous states start at 0.
SchemeModel::SchemeModel()
    : m_elements(MaxElements + 1),
      m_wires(MaxWires + 1),
      m_matrix(size_t(MaxElements + 1) * MatrixColumns, 0),
      m_previousStates(MaxElements + 1, 0)
{
}

int SchemeModel::checkedElement(int i) const
{
    // Slot 0 is a scratch record: an out-of-range number never reaches another element.
    Q_ASSERT(i >= 1 && i <= MaxElements);
    // Debug builds stop at the assertion; other builds send an out-of-range number to slot 0, so a
    // write through element() lands in the scratch record.
    return (i >= 1 && i <= MaxElements) ? i : 0;
}

int SchemeModel::checkedWire(int i) const
{
    Q_ASSERT(i >= 1 && i <= MaxWires);
    return (i >= 1 && i <= MaxWires) ? i : 0;
}

quint8 SchemeModel::matrix(int e, int w) const
{
    // Numbers outside the tables read as 0 and writes to them are ignored; slots above
    // elementCount are still in range.
    if (e < 1 || e > MaxElements || w < 1 || w > MaxWires)
        return 0;
    return m_matrix[size_t(e) * MatrixColumns + w];
}

void SchemeModel::setMatrix(int e, int w, quint8 pin)
{
    if (e < 1 || e > MaxElements || w < 1 || w > MaxWires)
        return;
    m_matrix[size_t(e) * MatrixColumns + w] = pin;
}

int SchemeModel::attachedWireCount(int e) const
{
    int n = 0;
    // Counts over every wire slot, not just up to wireCount.
    for (int w = 1; w <= MaxWires; ++w)
        if (matrix(e, w) != 0)
            ++n;
    return n;
}

int SchemeModel::previousState(int e) const
{
    return (e >= 1 && e <= MaxElements) ? m_previousStates[e] : 0;
}

void SchemeModel::setPreviousState(int e, int state)
{
    if (e >= 1 && e <= MaxElements)
        m_previousStates[e] = state;
}

int SchemeModel::allocateElementSlot()
{
    // Reuses the lowest freed slot first. Example: with elementCount 3 and slot 2 free the call
    // returns 2; with none free it returns 4 and elementCount becomes 4.
    for (int i = 1; i <= elementCount; ++i) {
        if (!m_elements[i].used) {
            m_elements[i].used = 1;
            return i;
        }
    }
    if (elementCount >= MaxElements)
        return 0;
    ++elementCount;
    m_elements[elementCount].used = 1;
    return elementCount;
}

int SchemeModel::allocatePictureSlot()
{
    if (pictureCount < 0) // as a damaged file may give it
        pictureCount = 0;
    // A full table returns 0 and leaves the count unchanged, so the numbers handed out run 1 up to
    // MaxPictures.
    if (pictureCount >= MaxPictures)
        return 0;
    return ++pictureCount;
}

void SchemeModel::setElementGeometry(int slot, int left, int top, int orientation, int kind)
{
    if (slot < 1 || slot > MaxElements)
        return;
    ret& e = m_elements[slot];
    // Example: code 4 at orientation 1 placed at (100, 50) gets a 54 by 31 frame ending at (154,
    // 81), with pin 1 at (100, 65) and pin 2 at (154, 65), because 31 / 2 truncates to 15.
    const FrameSize s = defaultFrameSize(kind, orientation);
    e.x1 = left;
    e.y1 = top;
    e.x2 = left + s.width;
    e.y2 = top + s.height;
    e.orientation = orientation;
    e.kind = kind;
    const int w = s.width, h = s.height;
    // Vertical elements take their pins at the middle of the top and bottom edges, the others at
    // the middle of the left and right edges.
    if (orientation == 2 || orientation == 4) {
        e.pin1X = e.pin2X = e.x1 + w / 2;
        e.pin1Y = e.y1;
        e.pin2Y = e.y2;
    } else {
        e.pin1X = e.x1;
        e.pin2X = e.x2;
        e.pin1Y = e.pin2Y = e.y1 + h / 2;
    }
    const bool vertical = orientation == 2 || orientation == 4;
    // The third terminal is placed only for the two transformer codes; for any other code pin3
    // keeps what the record held.
    if (kind == Kind::PowerTransformer3) {
        if (vertical) {
            e.pin3X = e.x1 + w / 2 + qint32(kvx::BankersRound(1.1 * w));
            e.pin3Y = e.y1 + h / 2;
        } else {
            e.pin3X = e.x1 + w / 2;
            e.pin3Y = e.y1 + h / 2 + qint32(kvx::BankersRound(1.1 * h));
        }
    } else if (kind == Kind::PowerTransformer2) {
        if (vertical) {
            e.pin3X = e.x2;
            e.pin3Y = e.y1 + 3 * h / 8;
        } else {
            e.pin3X = e.x1 + 3 * w / 8;
            e.pin3Y = e.y1;
        }
    }
    // A node's second pin sits 3 units inside its right edge.
    if (kind == Kind::Node)
        e.pin2X = e.x2 - 3;
}

void SchemeModel::deleteWire(int n)
{
    if (n < 1 || n > MaxWires)
        return;
    m_wires[n].used = 0;
    // Clears the wire's column for every element slot. wireCount is not lowered, so the slot stays
    // in the range that usedWire and the hit tests walk.
    for (int e = 1; e <= MaxElements; ++e)
        setMatrix(e, n, 0);
    if (selectedWire == n)
        selectedWire = 0;
}

void SchemeModel::deleteElement(int n)
{
    if (!validElement(n))
        return;
    // Wires that end at the element go with it.
    for (int w = 1; w <= wireCount; ++w) {
        const retprov& r = m_wires[w];
        // A wire goes when it names the element at either end or when the matrix attaches it by
        // any terminal.
        if (r.used && (r.fromElement == n || r.toElement == n || matrix(n, w) != 0))
            deleteWire(w);
    }
    // Clears the row over all wire slots, which also reaches attachments above wireCount that the
    // loop above skips.
    for (int w = 1; w <= MaxWires; ++w)
        setMatrix(n, w, 0);
    // The slot is freed, not filled with another element: numbers held by
    // wires, labels and sources keep meaning the element they named.
    m_elements[n] = ret();
    m_previousStates[n] = 0;
    // Example: with elementCount 5, slot 4 already free and slot 5 deleted, the count drops to 3,
    // so the next allocateElementSlot hands out 4 before growing.
    while (elementCount > 0 && !m_elements[elementCount].used)
        --elementCount;
    if (selectedElement == n)
        selectedElement = 0;
}

int SchemeModel::hitElement(int x, int y, bool runMode) const
{
    // Slots are tried in ascending order and the first match wins, so where frames overlap the
    // lower-numbered element is found.
    for (int i = 1; i <= elementCount; ++i) {
        const ret& e = m_elements[i];
        if (!e.used || (runMode && e.role < 2))
            continue;
        const int d = e.kind == Kind::Node ? 2 : 0;
        // Strict bounds leave the frame's edge out, so a point exactly on x1 misses; a node
        // reaches 2 units further on every side, which takes its edge in.
        if (e.x1 - d < x && x < e.x2 + d && e.y1 - d < y && y < e.y2 + d)
            return i;
    }
    return 0;
}

bool SchemeModel::hitHandle(int x, int y, int& handle, int& element) const
{
    handle = element = 0;
    for (int i = 1; i <= elementCount; ++i) {
        const ret& e = m_elements[i];
        if (!e.used || e.kind == Kind::Node)
            continue;
        // The corner order gives handle numbers 1..4, the numbering resizeElement takes.
        const QPoint corners[4] = {{e.x1, e.y1}, {e.x2, e.y1}, {e.x2, e.y2}, {e.x1, e.y2}};
        for (int h = 0; h < 4; ++h) {
            // Strictly below 6 means at most 5 units away on each axis.
            if (qAbs(x - corners[h].x()) < 6 && qAbs(y - corners[h].y()) < 6) {
                handle = h + 1;
                element = i;
                return true;
            }
        }
    }
    return false;
}

bool SchemeModel::hitWireSegment(int x, int y, int& wire, int& segment) const
{
    wire = segment = 0;
    // Strict on both sides, so a point at a segment's end misses and a zero-length segment is
    // never hit.
    const auto between = [](int v, int a, int b) { return (a < v && v < b) || (b < v && v < a); };
    // Unused slots up to wireCount are tested as well; the early return below relies on that.
    for (int w = 1; w <= wireCount; ++w) {
        const retprov& r = m_wires[w];
        // Horizontal segments 12, 34, 56 and vertical ones 23, 45, 67.
        struct Seg { int code; bool horizontal; int a, b, at; };
        const Seg segs[6] = {{12, true, r.x1, r.x2, r.y1}, {23, false, r.y1, r.y3, r.x2}, {34, true, r.x2, r.x4, r.y3},
                             {45, false, r.y3, r.y5, r.x4}, {56, true, r.x4, r.x6, r.y5}, {67, false, r.y5, r.y7, r.x6}};
        for (const Seg& s : segs) {
            const bool hit = s.horizontal ? (between(x, s.a, s.b) && qAbs(y - s.at) < 5)
                                          : (between(y, s.a, s.b) && qAbs(x - s.at) < 5);
            if (!hit)
                continue;
            if (!r.used)
                return false; // a deleted wire in front hides the ones behind it
            wire = w;
            segment = s.code;
            return true;
        }
    }
    return false;
}

void SchemeModel::moveElement(int n, int left, int top)
{
    if (n < 1 || n > MaxElements)
        return;
    ret& e = m_elements[n];
    // Every point shifts by the same offset, pin3 included whatever the code, so the frame size
    // and pin layout are kept.
    const int dx = left - e.x1, dy = top - e.y1;
    e.x1 = left;
    e.y1 = top;
    e.x2 += dx; e.pin1X += dx; e.pin2X += dx; e.pin3X += dx;
    e.y2 += dy; e.pin1Y += dy; e.pin2Y += dy; e.pin3Y += dy;
}

void SchemeModel::layoutPins(int n)
{
    if (n < 1 || n > MaxElements)
        return;
    ret& e = m_elements[n];
    const auto r = [](double v) { return qint32(kvx::BankersRound(v)); };
    const int w = e.x2 - e.x1, h = e.y2 - e.y1;
    // Orientations outside 1..4 leave all pins as they were.
    if (e.orientation == 1 || e.orientation == 3) {
        e.pin1X = e.x1;
        e.pin2X = e.x2;
        e.pin1Y = e.pin2Y = e.y1 + r(h / 2.0);
        if (e.kind == Kind::PowerTransformer3) {
            e.pin3X = e.x1 + r(w / 2.0);
            // h * 5.5 / 5 is 1.1 times the height, the distance setElementGeometry also uses,
            // measured here from pin 1.
            e.pin3Y = e.pin1Y + r(h * 5.5 / 5);
        } else if (e.kind == Kind::PowerTransformer2) {
            e.pin3X = e.x1 + r(3.0 * w / 8);
            e.pin3Y = e.y1;
        }
    } else if (e.orientation == 2 || e.orientation == 4) {
        e.pin1Y = e.y1;
        e.pin2Y = e.y2;
        e.pin1X = e.pin2X = e.x1 + r(w / 2.0);
        if (e.kind == Kind::PowerTransformer3) {
            e.pin3X = e.pin1X + r(w * 5.5 / 5);
            e.pin3Y = e.y1 + r(h / 2.0);
        } else if (e.kind == Kind::PowerTransformer2) {
            e.pin3X = e.x2;
            e.pin3Y = e.y1 + r(3.0 * h / 8);
        }
    }
}

void SchemeModel::resizeElement(int x, int y, int h, int n)
{
    if (n < 1 || n > MaxElements)
        return;
    ret& e = m_elements[n];
    switch (h) {
    // Each handle moves both coordinates of its corner together, and only when the frame stays
    // more than 8 units wide and tall. Example: with x2 at 100, handle 1 dragged to x 92 fails 92
    // < 92, so nothing changes.
    case 1: if (x < e.x2 - 8 && y < e.y2 - 8) { e.x1 = x; e.y1 = y; } break;
    case 2: if (e.x1 + 8 < x && y < e.y2 - 8) { e.x2 = x; e.y1 = y; } break;
    case 3: if (e.x1 + 8 < x && e.y1 + 8 < y) { e.x2 = x; e.y2 = y; } break;
    case 4: if (x < e.x2 - 8 && e.y1 + 8 < y) { e.x1 = x; e.y2 = y; } break;
    // An unknown handle returns without laying the pins out.
    default: return;
    }
    layoutPins(n);
}

void SchemeModel::rotateElement(int n)
{
    if (!usedElement(n))
        return;
    ret& e = m_elements[n];
    const int w = e.x2 - e.x1, h = e.y2 - e.y1;
    // Width and height trade places while the top-left corner stays fixed.
    e.x2 = e.x1 + h;
    e.y2 = e.y1 + w;
    // Kind::PlugContact runs through orientations 1, 2, 3, 4 and back to 1, and any value outside
    // 1..3 goes to 1. Other codes swap 1 and 2 and keep 3 and 4.
    if (e.kind == Kind::PlugContact)
        e.orientation = e.orientation >= 1 && e.orientation < 4 ? e.orientation + 1 : 1;
    else
        e.orientation = e.orientation == 1 ? 2 : e.orientation == 2 ? 1 : e.orientation;
    layoutPins(n);
}

void SchemeModel::moveWireSegment(int w, int segment, int y, int x)
{
    if (w < 1 || w > MaxWires)
        return;
    retprov& r = m_wires[w];
    // Only the four middle segments move; note that y comes before x in the parameters.
    switch (segment) {
    case 23: r.x2 = x; break;
    case 34: r.y3 = y; break;
    case 45: r.x4 = x; break;
    case 56: r.y5 = y; break;
    default: break; // the end segments stay where their terminals are
    }
}

int SchemeModel::findElementByName(const QString& name) const
{
    // With duplicate names the lowest used slot is the one found.
    for (int i = 1; i <= elementCount; ++i)
        if (m_elements[i].used && m_elements[i].name == name)
            return i;
    return 0;
}

bool isUnknownStateText(const QString& value)
{
    return value == ValueText::Missing || value == ValueText::Bad;
}

bool SchemeModel::setStateFromSource(int index, const QString& name, const QString& value)
{
    // The name must match the element in the slot, so a report for a freed slot, or one whose
    // element now has another name, returns false.
    if (!usedElement(index) || m_elements[index].name != name)
        return false;
    ret& e = m_elements[index];
    // Bad quality is cleared first and set again only for an unrecognised text, which then keeps
    // the previous state.
    e.badQuality = 0;
    if (value == QLatin1String("False") || value == QLatin1String("0"))
        e.state = 0;
    else if (value == QLatin1String("True") || value == QLatin1String("-1") || value == QLatin1String("1"))
        e.state = 1;
    else
        e.badQuality = 1; // "??" and every other text
    return true;
}

bool SchemeModel::setStateByText(int index, const QString& value, int* oldState)
{
    if (!usedElement(index))
        return false;
    ret& e = m_elements[index];
    // The old state is reported before any change, even when the text is then ignored.
    if (oldState)
        *oldState = e.state;
    if (value == QLatin1String("-1") || value == QLatin1String("1") || value == QLatin1String("True")) {
        e.state = 1;
        e.badQuality = 0;
    } else if (value == QLatin1String("0") || value == QLatin1String("False")) {
        e.state = 0;
        e.badQuality = 0;
    } else if (isUnknownStateText(value)) {
        e.badQuality = 1;
    }
    // True for every used element, whether or not the text changed anything.
    return true;
}

int SchemeModel::countOwnItems() const
{
    // The background picture counts once, on top of each used element slot.
    int n = hasBackgroundPicture ? 1 : 0;
    for (int i = 1; i <= elementCount; ++i)
        if (m_elements[i].used)
            ++n;
    return n;
}

} // namespace scheme
