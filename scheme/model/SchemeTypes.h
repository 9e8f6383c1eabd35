#pragma once
#include <QString>
#include <QtGlobal>
#include <array>

// Drawn power-network elements and wires of a scheme window. Geometry is held
// in scheme units: pixels of the diagram at zoom 100.
namespace scheme {

constexpr int MaxElements = 208;   // drawn elements per window
constexpr int MaxWires = 9;        // wires per window
constexpr int MaxPictures = 299;   // picture slots of picture elements per window

// Element type codes (`kind`) that have a drawing of their own; other codes
// from 3 to 99 are drawn as symbol pictures, 100 and above are tool codes.
namespace Kind {
enum : qint32 {
    Node = 1, BusBar = 2, PlugContact = 3, Picture = 4, PowerTransformer3 = 5, Transformer2 = 6,
    Transformer = 7, Disconnector = 8, PowerTransformer2 = 9, Breaker = 13, WithdrawableBreaker = 14,
    CrossedRect = 19, NamedValues = 21, Load25 = 25, Load30 = 30, Substation = 50, FirstToolCode = 100
};
}

// Picture element roles.
namespace Role {
enum : qint32 { PlainPicture = 0, DiscreteInput = 1, Switch = 2, Winding = 3 };
}

// One drawn element.
struct ret {
    qint32 opcItem = 0;
    qint32 kind = 0;
    std::array<double, 11> param{};
    QString source1, source2, source3;
    qint32 state = 0;
    qint32 pictureNo = 0;
    qint32 colourState = 0;
    qint32 spareInt1 = 0, spareInt2 = 0;
    qint32 role = 0;
    qint32 windingFlag2 = 0, windingFlag3 = 0;
    quint8 used = 0;
    qint32 stateLine = 0;
    qint32 sourceKind = 0;
    qint32 penColour = 0;
    std::array<double, 9> spareReal{};
    QString name;
    QString pictureOn, pictureOff;
    QString script;
    QString stateFile;
    qint32 labelNo = 0;
    std::array<double, 2> lateReal{};
    qint32 x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    qint32 pin1X = 0, pin1Y = 0;
    qint32 pin3X = 0, pin3Y = 0;
    qint32 pin2X = 0, pin2Y = 0;
    qint32 nodeNo = 0;
    qint32 orientation = 0;
    qint32 lastInt = 0;
    quint8 badQuality = 0;

    bool operator==(const ret&) const = default;
};

// One wire: an orthogonal polyline of seven points
// P1 (x1,y1) P2 (x2,y1) P3 (x2,y3) P4 (x4,y3) P5 (x4,y5) P6 (x6,y5) P7 (x6,y7).
struct retprov {
    bool isLine = false;
    qint32 nodeNo = 0;
    qint32 fromElement = 0, fromPin = 0;
    qint32 toElement = 0, toPin = 0;
    qint32 x1 = 0, y1 = 0, y3 = 0, x4 = 0, y5 = 0, x6 = 0, y7 = 0, x2 = 0;
    quint8 used = 0;
    QString text1, text2;
    double param1 = 0, param2 = 0;

    bool operator==(const retprov&) const = default;
};

// Colours are kept in the Windows form: 0x00BBGGRR, or a system colour
// 0xFF0000nn (stored as a negative 32-bit number).
namespace Colour {
constexpr qint32 rgb(int r, int g, int b) { return qint32(r | (g << 8) | (b << 16)); }
constexpr qint32 BtnFace = qint32(0xFF00000Fu); // -16777201
constexpr qint32 Black = 0;
constexpr qint32 StateGreen = rgb(20, 235, 20);
constexpr qint32 StateBlue = rgb(0, 0, 255);
constexpr qint32 StateRed = rgb(255, 0, 0);
constexpr qint32 DefaultGrid = rgb(190, 200, 240);
}

// The colour that a stored colour value shows as, 0xRRGGBB (system colours
// take the usual desktop defaults).
quint32 toRgb(qint32 colour);
// The state colour of `colourState` 1..3 as a stored colour; false for other values.
bool stateColour(qint32 colourState, qint32& colour);

} // namespace scheme
