#include "SchemeModel.h"

#include <Formats.h>

#include <QtGlobal>

namespace scheme {

namespace {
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
    if (kind >= 3) {
        s.width = qint32(kvx::BankersRound(s.width / 1.4));
        s.height = qint32(kvx::BankersRound(s.height / 1.4));
    }
    return s;
}

quint32 toRgb(qint32 colour)
{
    const quint32 c = quint32(colour);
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
    switch (colourState) {
    case 1: colour = Colour::StateGreen; return true;
    case 2: colour = Colour::StateBlue; return true;
    case 3: colour = Colour::StateRed; return true;
    default: return false;
    }
}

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
    return (i >= 1 && i <= MaxElements) ? i : 0;
}

int SchemeModel::checkedWire(int i) const
{
    Q_ASSERT(i >= 1 && i <= MaxWires);
    return (i >= 1 && i <= MaxWires) ? i : 0;
}

quint8 SchemeModel::matrix(int e, int w) const
{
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
    if (pictureCount >= MaxPictures)
        return 0;
    return ++pictureCount;
}

void SchemeModel::setElementGeometry(int slot, int left, int top, int orientation, int kind)
{
    if (slot < 1 || slot > MaxElements)
        return;
    ret& e = m_elements[slot];
    const FrameSize s = defaultFrameSize(kind, orientation);
    e.x1 = left;
    e.y1 = top;
    e.x2 = left + s.width;
    e.y2 = top + s.height;
    e.orientation = orientation;
    e.kind = kind;
    const int w = s.width, h = s.height;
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
    if (kind == Kind::Node)
        e.pin2X = e.x2 - 3;
}

void SchemeModel::deleteWire(int n)
{
    if (n < 1 || n > MaxWires)
        return;
    m_wires[n].used = 0;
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
        if (r.used && (r.fromElement == n || r.toElement == n || matrix(n, w) != 0))
            deleteWire(w);
    }
    for (int w = 1; w <= MaxWires; ++w)
        setMatrix(n, w, 0);
    // The slot is freed, not filled with another element: numbers held by
    // wires, labels and sources keep meaning the element they named.
    m_elements[n] = ret();
    m_previousStates[n] = 0;
    while (elementCount > 0 && !m_elements[elementCount].used)
        --elementCount;
    if (selectedElement == n)
        selectedElement = 0;
}

int SchemeModel::findElementByName(const QString& name) const
{
    for (int i = 1; i <= elementCount; ++i)
        if (m_elements[i].used && m_elements[i].name == name)
            return i;
    return 0;
}

bool SchemeModel::setStateFromSource(int index, const QString& name, const QString& value)
{
    if (!usedElement(index) || m_elements[index].name != name)
        return false;
    ret& e = m_elements[index];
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
    if (oldState)
        *oldState = e.state;
    if (value == QLatin1String("-1") || value == QLatin1String("1") || value == QLatin1String("True"))
        e.state = 1;
    else if (value == QLatin1String("0") || value == QLatin1String("False"))
        e.state = 0;
    return true;
}

int SchemeModel::countOwnItems() const
{
    int n = hasBackgroundPicture ? 1 : 0;
    for (int i = 1; i <= elementCount; ++i)
        if (m_elements[i].used)
            ++n;
    return n;
}

} // namespace scheme
