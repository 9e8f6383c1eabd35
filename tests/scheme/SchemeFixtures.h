/*
 * Builds the in-memory side of tests/scheme/data/golden.shm: the model, the recording options, the
 * bare track bars and the placed controls. The writer must turn these into that file byte for
 * byte, and the reader must return them. Each builder returns a fresh value, so a test may change
 * its copy freely.
 */
#pragma once
#include <SchemeFile.h>
#include <SchemeModel.h>

#include <QString>
#include <QStringList>

// The scheme behind tests/scheme/data/golden.shm: every block of the file and
// every number form (negative and tiny reals, a negative colour, a free
// element slot, a line and a jumper, a bare track bar, placed controls).
inline scheme::SchemeModel goldenModel()
{
    using namespace scheme;
    SchemeModel m;
    m.schemeName = QStringLiteral("Подстанция №1");
    m.schemeKind = 1;
    m.pictureCount = 1;
    m.backgroundColour = Colour::BtnFace;
    m.refreshInterval = 500;
    m.backgroundPictureName = QStringLiteral("fon.png");
    m.hasBackgroundPicture = true;
    m.fileLogMode = 1;
    m.fileLogInterval = 5000;
    m.sheetLogMode = 0;
    m.sheetLogInterval = 1000;
    m.trendItemCount = 4;

    // Three element slots are announced but only two are filled. Slot 3 keeps its defaults, so the
    // file holds a free slot.
    m.elementCount = 3;
    ret& bus = m.element(1);
    bus.used = 1;
    bus.kind = Kind::BusBar;
    bus.x1 = 100; bus.x2 = 105; bus.y1 = 50; bus.y2 = 105;
    bus.pin1X = 102; bus.pin1Y = 50; bus.pin2X = 102; bus.pin2Y = 105;
    bus.nodeNo = 7; bus.orientation = 1;
    // Negative and tiny reals such as -0.0025 and 1e-20 test the sign and the exponent of the
    // 23-character real field.
    bus.lateReal = {0.5, -0.0025};
    bus.spareReal = {-1.5, 2, 3, 4, 5, 6, 7, 8, 9};
    bus.penColour = 255;
    bus.param[0] = 110000;
    bus.param[1] = 1e-20;
    bus.colourState = 3;
    bus.name = QStringLiteral("СШ-10");

    ret& sw = m.element(2);
    sw.used = 1;
    sw.kind = Kind::Picture;
    sw.x1 = 200; sw.x2 = 254; sw.y1 = 60; sw.y2 = 91;
    sw.pin1X = 200; sw.pin1Y = 75; sw.pin2X = 254; sw.pin2Y = 75;
    sw.orientation = 1;
    sw.stateLine = 3; sw.sourceKind = 1;
    sw.colourState = 1; sw.role = Role::Switch;
    // The script holds quotes, a comma and double quotes, which the text field must carry through
    // unchanged.
    sw.script = QStringLiteral("Сообщение('1','Включено, \"Q1\"')");
    sw.name = QStringLiteral("Q1");
    sw.stateFile = QStringLiteral("C:\\Data\\q1.txt");
    sw.source1 = QStringLiteral("Com1");
    sw.source2 = QStringLiteral("Coil");
    sw.source3 = QStringLiteral("17");
    sw.state = 1;
    sw.pictureNo = 1;
    // One picture has a Windows folder and the other a bare name. The reader keeps only file
    // names, which is why the read-back test drops the folder from pictureOn.
    sw.pictureOn = QStringLiteral("C:\\Pictures\\q1on.png");
    sw.pictureOff = QStringLiteral("q1off.bmp");
    // Slot 3 stays free.

    m.wireCount = 2;
    // Wire 1 is a line with two real parameters. Wire 2 is not a line and carries node 7, the same
    // node as the bus.
    retprov& w1 = m.wire(1);
    w1.used = 1; w1.isLine = true;
    w1.param1 = 0.35; w1.param2 = 1200;
    w1.fromElement = 1; w1.fromPin = 1; w1.toElement = 2; w1.toPin = 1;
    w1.x1 = 105; w1.y1 = 77; w1.x2 = 150; w1.y3 = 77; w1.x4 = 150; w1.y5 = 75; w1.x6 = 200; w1.y7 = 75;
    retprov& w2 = m.wire(2);
    w2.used = 1; w2.isLine = false; w2.nodeNo = 7;
    w2.fromElement = 2; w2.fromPin = 2; w2.toElement = 1; w2.toPin = 2;
    w2.x1 = 254; w2.y1 = 75; w2.x2 = 270; w2.y3 = 100; w2.x4 = 120; w2.y5 = 100; w2.x6 = 102; w2.y7 = 105;
    // Each cell of an (element, wire) pair holds the pin that the wire uses on that element. Wire
    // 1 runs from pin 1 to pin 1, and wire 2 from pin 2 to pin 2.
    m.setMatrix(1, 1, 1); m.setMatrix(1, 2, 2);
    m.setMatrix(2, 1, 1); m.setMatrix(2, 2, 2);
    return m;
}

inline scheme::RecordingOptions goldenRecording()
{
    scheme::RecordingOptions r;
    r.sheetVariableCount = 3;
    r.textElementCount = 2;
    r.sheetIntervalMs = 60000;
    r.logFileName = QStringLiteral("C:\\Data\\log.txt");
    return r;
}

inline QList<scheme::BareTrackBarRecord> goldenBars()
{
    scheme::BareTrackBarRecord b;
    b.hint = QStringLiteral("Уставка");
    // The ten integers of one bar, including a negative one.
    b.values = {1, 10, 20, 150, 30, 100, 0, -16777211, 1, 50};
    return {b};
}

inline QList<scheme::PlacedControlRecord> goldenControls()
{
    using scheme::joinCommaText;
    // A record is class name, component name and the component's lines joined as comma text. The
    // second record has no component name.
    return {
        {QStringLiteral("TStaticTextVs"), QStringLiteral("StaticTextVs1"),
         joinCommaText({QStringLiteral("object StaticTextVs1: TStaticTextVs"), QStringLiteral("  Left = 10"),
                        QStringLiteral("  Caption = 'U, кВ'"), QStringLiteral("  NamePerem = 'U1'"), QStringLiteral("end")})},
        {QStringLiteral("TTrackBarVs"), QString(),
         joinCommaText({QStringLiteral("object TTrackBarVs"), QStringLiteral("  Hint = 'Уставка'"),
                        QStringLiteral("  Position = 50"), QStringLiteral("end")})},
    };
}
