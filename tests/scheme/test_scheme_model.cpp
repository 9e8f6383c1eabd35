/*
 * Checks the scheme model's data rules: defaults of a new window, frame sizes by kind and
 * orientation, slot allocation and its limits, cleanup of wires, matrix cells and selection on
 * delete, state parsing from text, and the geometry of hit tests, handles, resizing, moving,
 * rotating and wire segments. Each test builds its own SchemeModel. Every placement here allocates
 * a slot before setting its geometry. Expected coordinates are worked out from the frame sizes
 * checked in DefaultFrameSizes.
 */
#include <SchemeModel.h>

#include <gtest/gtest.h>

using namespace scheme;

TEST(SchemeModel, NewWindowDefaults)
{
    SchemeModel m;
    EXPECT_EQ(m.elementCount, 0);
    EXPECT_EQ(m.backgroundColour, Colour::BtnFace);
    EXPECT_EQ(m.zoomPercent, 100);
    EXPECT_FALSE(m.gridVisible);
    EXPECT_EQ(m.gridStep, 40);
    EXPECT_EQ(m.gridColour, Colour::rgb(190, 200, 240));
    EXPECT_EQ(m.fileLogInterval, 5000);
    EXPECT_EQ(m.sheetLogInterval, 1000);
    EXPECT_EQ(m.refreshInterval, 1000);
    // 20 is 0x14 and 235 is 0xEB, so each channel lands in its own byte of the packed value.
    EXPECT_EQ(toRgb(Colour::BtnFace), 0xF0F0F0u);
    EXPECT_EQ(toRgb(Colour::rgb(20, 235, 20)), 0x14EB14u);
}

TEST(SchemeModel, DefaultFrameSizes)
{
    struct Case { int kind, orientation, w, h; };
    // Orientation 2 swaps width and height for the same kind, as the kind 4 and kind 2 pairs show;
    // the 54 by 31 frame is the one Kind::Picture gets in the next test.
    const Case cases[] = {{4, 1, 54, 31}, {4, 2, 31, 54}, {1, 1, 6, 6}, {2, 1, 5, 55}, {2, 2, 55, 5},
                          {7, 1, 36, 31}, {8, 2, 37, 30}, {9, 2, 29, 57}, {10, 1, 16, 30}, {50, 1, 29, 25},
                          {19, 2, 11, 21}};
    for (const Case& c : cases) {
        const FrameSize s = defaultFrameSize(c.kind, c.orientation);
        EXPECT_EQ(s.width, c.w) << c.kind << "/" << c.orientation;
        EXPECT_EQ(s.height, c.h) << c.kind << "/" << c.orientation;
    }
}

TEST(SchemeModel, PlacingGivesFrameTerminalsAndSlots)
{
    SchemeModel m;
    const int a = m.allocateElementSlot();
    EXPECT_EQ(a, 1);
    m.setElementGeometry(a, 100, 200, 1, Kind::Picture);
    const ret& e = m.element(a);
    // The frame is 54 by 31 from (100, 200), so x2 = 100 + 54 and y2 = 200 + 31.
    EXPECT_EQ(e.x2, 154);
    EXPECT_EQ(e.y2, 231);
    // In orientation 1 the pins sit on the left and right edges at half height: 200 + 31 / 2 = 215
    // with integer division.
    EXPECT_EQ(e.pin1X, 100);
    EXPECT_EQ(e.pin1Y, 215);
    EXPECT_EQ(e.pin2X, 154);
    EXPECT_EQ(e.pin2Y, 215);
    const int b = m.allocateElementSlot();
    m.setElementGeometry(b, 10, 10, 2, Kind::Picture);
    // Orientation 2 turns the frame to 31 by 54, so the pins move to the top and bottom edges: x =
    // 10 + 15, y1 = 10 and y2 = 10 + 54.
    EXPECT_EQ(m.element(b).pin1X, 25);
    EXPECT_EQ(m.element(b).pin1Y, 10);
    EXPECT_EQ(m.element(b).pin2Y, 64);
    const int c = m.allocateElementSlot();
    m.setElementGeometry(c, 0, 0, 1, Kind::Node);
    // A node's 6 by 6 frame puts its second pin at the centre, 0 + 3.
    EXPECT_EQ(m.element(c).pin2X, 3);
    // A free slot below the count is reused first.
    m.element(2).used = 0;
    // With slot 2 freed and the count at 3, the freed slot comes back first and the next call
    // extends the count to 4; picture slots are numbered apart, so they start at 1.
    EXPECT_EQ(m.allocateElementSlot(), 2);
    EXPECT_EQ(m.allocateElementSlot(), 4);
    EXPECT_EQ(m.allocatePictureSlot(), 1);
}

TEST(SchemeModel, CapacitiesAreKept)
{
    SchemeModel m;
    for (int i = 1; i <= MaxElements; ++i)
        ASSERT_EQ(m.allocateElementSlot(), i);
    // Past the limit the allocator answers 0 and the count stays at the limit.
    EXPECT_EQ(m.allocateElementSlot(), 0);
    EXPECT_EQ(m.elementCount, MaxElements);
    for (int i = 1; i <= MaxPictures; ++i)
        ASSERT_EQ(m.allocatePictureSlot(), i);
    EXPECT_EQ(m.allocatePictureSlot(), 0);
    // Matrix cells outside the table are ignored; rows exist for every element.
    m.setMatrix(208, 9, 2);
    // Row 208 and column 9 still hold a value; a row of 209 or a column of 10 is neither stored
    // nor read back.
    EXPECT_EQ(m.matrix(208, 9), 2);
    m.setMatrix(209, 1, 1);
    m.setMatrix(1, 10, 1);
    EXPECT_EQ(m.matrix(209, 1), 0);
    EXPECT_EQ(m.matrix(1, 10), 0);
}

// Deleting an element frees its slot; no wire, matrix row or selection keeps
// pointing at it, and the other elements keep their numbers.
TEST(SchemeModel, DeletingAnElementLeavesNoReferenceToTheWrongElement)
{
    SchemeModel m;
    for (int i = 1; i <= 3; ++i) {
        m.allocateElementSlot();
        m.setElementGeometry(i, i * 100, 0, 1, Kind::Picture);
        m.element(i).name = QStringLiteral("E%1").arg(i);
    }
    m.wireCount = 2;
    m.wire(1) = retprov{};
    m.wire(1).used = 1;
    // The cell for an element row and a wire column holds the pin the wire uses on that element,
    // here pin 2 of element 1 and pin 1 of element 3.
    m.wire(1).fromElement = 1; m.wire(1).fromPin = 2; m.wire(1).toElement = 3; m.wire(1).toPin = 1;
    m.setMatrix(1, 1, 2);
    m.setMatrix(3, 1, 1);
    m.wire(2).used = 1;
    m.wire(2).fromElement = 2; m.wire(2).toElement = 3;
    m.setMatrix(2, 2, 2);
    m.setMatrix(3, 2, 1);
    m.selectedElement = 2;
    m.setPreviousState(2, 1);

    m.deleteElement(2);
    // The count stays 3 because slot 3 is still in use; only slot 2 and the wire that touched it
    // are cleared.
    EXPECT_EQ(m.elementCount, 3);
    EXPECT_FALSE(m.element(2).used);
    EXPECT_TRUE(m.element(2).name.isEmpty());
    EXPECT_EQ(m.element(3).name, QStringLiteral("E3"));
    EXPECT_EQ(m.findElementByName(QStringLiteral("E3")), 3);
    EXPECT_TRUE(m.wire(1).used);           // between 1 and 3: untouched
    EXPECT_EQ(m.matrix(3, 1), 1);
    EXPECT_FALSE(m.wire(2).used);          // went with element 2
    EXPECT_EQ(m.matrix(3, 2), 0);
    EXPECT_EQ(m.attachedWireCount(2), 0);
    EXPECT_EQ(m.selectedElement, 0);
    EXPECT_EQ(m.previousState(2), 0);

    // Deleting element 3 also removes wire 1, which ran to it; with slots 2 and 3 both free the
    // count falls from 3 to 1.
    m.deleteElement(3);
    EXPECT_EQ(m.elementCount, 1);          // trailing free slots are dropped
    EXPECT_FALSE(m.wire(1).used);
    EXPECT_EQ(m.matrix(1, 1), 0);
    m.deleteElement(1);
    EXPECT_EQ(m.elementCount, 0);
    // After the last delete the count is 0 and numbering starts again at 1.
    EXPECT_EQ(m.allocateElementSlot(), 1);
}

TEST(SchemeModel, StatesFromSourcesAndWrites)
{
    SchemeModel m;
    m.allocateElementSlot();
    m.element(1).name = QStringLiteral("Q1");
    struct Case { const char* value; int state; bool bad; };
    // True, -1 and 1 give state 1, False and 0 give 0, and text that is neither gives state 0 with
    // the bad-quality flag set.
    const Case cases[] = {{"True", 1, false}, {"0", 0, false}, {"-1", 1, false}, {"False", 0, false},
                          {"??", 0, true}, {"abc", 0, true}, {"1", 1, false}};
    for (const Case& c : cases) {
        EXPECT_TRUE(m.setStateFromSource(1, QStringLiteral("Q1"), QString::fromLatin1(c.value)));
        EXPECT_EQ(m.element(1).state, c.state) << c.value;
        EXPECT_EQ(bool(m.element(1).badQuality), c.bad) << c.value;
    }
    // False comes back when the name does not match the element, or when the element number lies
    // beyond the element count of 1.
    EXPECT_FALSE(m.setStateFromSource(1, QStringLiteral("Q2"), QStringLiteral("1")));
    EXPECT_FALSE(m.setStateFromSource(5, QStringLiteral("Q1"), QStringLiteral("1")));
    int old = -1;
    // The old state comes back through the pointer, and the new one is set.
    EXPECT_TRUE(m.setStateByText(1, QStringLiteral("False"), &old));
    EXPECT_EQ(old, 1);
    EXPECT_EQ(m.element(1).state, 0);
    // 7 is not taken as a state, so the state stays 0.
    m.setStateByText(1, QStringLiteral("7"));
    EXPECT_EQ(m.element(1).state, 0);
}

// Hit tests and editing geometry in scheme units.
TEST(SchemeModel, HitTestsAndEditingGeometry)
{
    SchemeModel m;
    const auto place = [&m](int kind, int x, int y, int orientation) {
        const int n = m.allocateElementSlot();
        m.setElementGeometry(n, x, y, orientation, kind);
        return n;
    };
    const int node = place(Kind::Node, 10, 10, 1);       // 10..16
    const int a = place(Kind::Picture, 100, 100, 1);     // 100..154 x 100..131
    const int b = place(Kind::Picture, 120, 110, 1);     // overlaps a
    struct Hit { int x, y, element; const char* what; };
    // A point on a frame edge, such as x = 100 for a, is not a hit; where frames overlap, the
    // lower element number is found first.
    const Hit hits[] = {
        {9, 9, node, "a node is caught 2 units outside its frame"},
        {8, 12, 0, "but not 3 units"},
        {130, 120, a, "overlap: the lower number wins"},
        {160, 120, b, "only the second element"},
        {100, 115, 0, "frame edges do not count"},
    };
    for (const Hit& h : hits)
        EXPECT_EQ(m.hitElement(h.x, h.y, false), h.element) << h.what;
    m.element(b).role = Role::Switch;
    // In run mode element a, whose role was never set, is passed over, so the same point now finds
    // b.
    EXPECT_EQ(m.hitElement(130, 120, true), b) << "run mode skips roles below 2";

    struct Handle { int x, y, handle, element; const char* what; };
    // Handles are numbered clockwise from the top-left corner; a point 4 units off on each axis
    // still catches a corner, 6 units off on one axis does not.
    const Handle handles[] = {
        {12, 12, 0, 0, "nodes have no handles"},
        {104, 96, 1, a, "top-left"},
        {150, 104, 2, a, "top-right"},
        {154, 131, 3, a, "bottom-right"},
        {101, 130, 4, a, "bottom-left"},
        {106, 100, 0, 0, "6 units away is outside"},
    };
    for (const Handle& h : handles) {
        int handle = -1, element = -1;
        m.hitHandle(h.x, h.y, handle, element);
        EXPECT_EQ(handle, h.handle) << h.what;
        EXPECT_EQ(element, h.element) << h.what;
    }

    // Resizing keeps the frame wider and taller than 8 units.
    m.resizeElement(109, 140, 3, a);
    EXPECT_EQ(m.element(a).x2, 109) << "width 9 is taken";
    // A width of 8 rejects the whole drag, so y2 keeps 140 rather than taking 150.
    m.resizeElement(108, 150, 3, a);
    EXPECT_EQ(m.element(a).x2, 109) << "width 8 is ignored";
    EXPECT_EQ(m.element(a).y2, 140);
    EXPECT_EQ(m.element(a).pin2X, 109);
    // pin1Y is the top 100 plus half the height of 40, so 120.
    EXPECT_EQ(m.element(a).pin1Y, 120) << "pins follow, halves to even";

    // Moving carries the pins.
    const ret before = m.element(b);
    // Moving by (30, 20) shifts the frame corners and all pins by the same amounts.
    m.moveElement(b, before.x1 + 30, before.y1 + 20);
    EXPECT_EQ(m.element(b).x2, before.x2 + 30);
    EXPECT_EQ(m.element(b).pin1X, before.pin1X + 30);
    EXPECT_EQ(m.element(b).pin2Y, before.pin2Y + 20);

    // Code 3 turns through four orientations back to its first frame.
    const int plug = place(Kind::PlugContact, 300, 300, 1);
    m.element(plug).x2 = 340;
    m.element(plug).y2 = 320;
    m.layoutPins(plug);
    const ret first = m.element(plug);
    // Orientation runs 2, 3, 4, 1 over the four turns, and the 40 by 20 frame ends where it began.
    for (int turn = 1; turn <= 4; ++turn) {
        m.rotateElement(plug);
        EXPECT_EQ(m.element(plug).orientation, turn % 4 + 1);
    }
    EXPECT_EQ(m.element(plug).x2, first.x2);
    EXPECT_EQ(m.element(plug).y2, first.y2);
    EXPECT_EQ(m.element(plug).pin1Y, first.pin1Y);

    // The third pins of codes 5 and 9, both orientations.
    struct Pin3 { int kind, orientation, x, y; };
    // On a 40 by 40 frame at (500, 500), PowerTransformer3 puts pin 3 at the centre 24 units past
    // the bottom edge, or past the right edge in orientation 2; PowerTransformer2 puts it 15 units
    // along the top edge, or 15 units down the right edge.
    const Pin3 pins[] = {{Kind::PowerTransformer3, 1, 520, 564}, {Kind::PowerTransformer3, 2, 564, 520},
                         {Kind::PowerTransformer2, 1, 515, 500}, {Kind::PowerTransformer2, 2, 540, 515}};
    for (const Pin3& p : pins) {
        const int n = place(p.kind, 500, 500, p.orientation);
        m.element(n).x2 = 540;
        m.element(n).y2 = 540;
        m.layoutPins(n);
        EXPECT_EQ(m.element(n).pin3X, p.x) << p.kind << "/" << p.orientation;
        EXPECT_EQ(m.element(n).pin3Y, p.y) << p.kind << "/" << p.orientation;
    }

    // Wires: a deleted wire in front hides a live one behind it; the middle
    // segments move, the end segments do not.
    m.wireCount = 2;
    for (int w = 1; w <= 2; ++w) {
        retprov& r = m.wire(w);
        r.used = 1;
        // Both wires get the same path: from (0, 400) across to x = 50, down to y = 450, across to
        // x = 100 and so on, so they lie exactly on top of each other.
        r.x1 = 0; r.y1 = 400; r.x2 = 50; r.y3 = 450; r.x4 = 100; r.y5 = 500; r.x6 = 150; r.y7 = 550;
    }
    int wire = 0, segment = 0;
    // (52, 420) lies 2 units from the vertical run at x = 50 between y = 400 and 450, which is
    // segment 23, found first on wire 1.
    ASSERT_TRUE(m.hitWireSegment(52, 420, wire, segment));
    EXPECT_EQ(wire, 1);
    EXPECT_EQ(segment, 23);
    m.wire(1).used = 0;
    // Once wire 1 is unused the search stops without reaching wire 2 and sets the wire number to
    // 0.
    EXPECT_FALSE(m.hitWireSegment(52, 420, wire, segment));
    EXPECT_EQ(wire, 0);
    // The x argument moves the vertical segment 23 to x = 70.
    m.moveWireSegment(2, 23, 0, 70);
    EXPECT_EQ(m.wire(2).x2, 70);
    const retprov kept = m.wire(2);
    // Segment 12 is an end segment, so the call leaves every field as it was, checked by comparing
    // the whole struct.
    m.moveWireSegment(2, 12, 999, 999);
    EXPECT_EQ(m.wire(2), kept);
}
