#pragma once
#include "SchemeTypes.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace scheme {

// Default frame size of a drawn element of a code and orientation.
struct FrameSize { qint32 width = 0, height = 0; };
FrameSize defaultFrameSize(qint32 kind, qint32 orientation);

// The data of one scheme window that does not depend on widgets: drawn
// elements, wires, the element-wire matrix, settings and editor selections.
// Pictures are known here only by their file paths; the window holds the images.
// "???" (no value) and "??" (bad quality): a drawn element's state is not known.
bool isUnknownStateText(const QString& value);

class SchemeModel {
public:
    SchemeModel();

    // Elements, 1-based slots 1..MaxElements.
    ret& element(int i) { return m_elements[checkedElement(i)]; }
    const ret& element(int i) const { return m_elements[checkedElement(i)]; }
    bool validElement(int i) const { return i >= 1 && i <= elementCount; }
    bool usedElement(int i) const { return validElement(i) && m_elements[i].used; }

    // Wires, 1-based slots 1..MaxWires.
    retprov& wire(int i) { return m_wires[checkedWire(i)]; }
    const retprov& wire(int i) const { return m_wires[checkedWire(i)]; }
    bool validWire(int i) const { return i >= 1 && i <= wireCount; }
    bool usedWire(int i) const { return validWire(i) && m_wires[i].used; }

    // Element-wire matrix: terminal number 1..3 by which element e is attached to wire w; 0 none.
    // Rows exist for every element slot.
    quint8 matrix(int e, int w) const;
    void setMatrix(int e, int w, quint8 pin);
    int attachedWireCount(int e) const; // non-zero cells of the row

    int previousState(int e) const;
    void setPreviousState(int e, int state);

    // First free slot below elementCount, else elementCount + 1 (which becomes
    // the new count); 0 when the table is full. The slot is marked used.
    int allocateElementSlot();
    // Next picture slot; 0 when all MaxPictures are handed out.
    int allocatePictureSlot();
    // Frame and terminals of a newly placed element.
    void setElementGeometry(int slot, int left, int top, int orientation, int kind);
    // Frees the slot and everything that refers to it: its matrix row, the
    // wires attached to it, its previous state and the selections.
    void deleteElement(int n);
    // Clears a wire and its matrix column.
    void deleteWire(int n);

    // Editing geometry; (x, y) in scheme units, all comparisons strict.
    // First used element whose frame (a node's widened by 2) holds the point;
    // in run mode elements of role below 2 are skipped. 0 when none.
    int hitElement(int x, int y, bool runMode) const;
    // Corner handle 1..4 (top-left, top-right, bottom-right, bottom-left) of
    // the first non-node element within 6 units on both axes; false when none.
    bool hitHandle(int x, int y, int& handle, int& element) const;
    // First wire segment (12, 23, 34, 45, 56, 67) within 5 units; a wire
    // slot that is not used ends the search with no wire. False when none.
    bool hitWireSegment(int x, int y, int& wire, int& segment) const;
    // Moves element e so that its frame starts at (left, top); pins follow.
    void moveElement(int e, int left, int top);
    // Drags handle h of element e to (x, y), keeping the frame larger than
    // 8 units; the pins are laid out again.
    void resizeElement(int x, int y, int handle, int e);
    // A quarter turn about the top-left corner (code 3 runs through
    // orientations 1..4, the others swap 1 and 2).
    void rotateElement(int e);
    // Lays the pins of element e out from its frame and orientation.
    void layoutPins(int e);
    // Moves a middle segment of wire w: 23 and 45 take x, 34 and 56 take y.
    void moveWireSegment(int w, int segment, int y, int x);

    // Drawn element lookups used by the variable operations.
    int findElementByName(const QString& name) const; // first used element, 0 when none
    // A source reports a value for element `index`: "False"/"0" -> 0, "True"/"-1"/"1" -> 1,
    // anything else (and "??") marks bad quality. False when element `index` does not carry `name`.
    bool setStateFromSource(int index, const QString& name, const QString& value);
    // A write by name: "-1", "1", "True" -> 1; "0", "False" -> 0 (either is
    // known again); "???" and "??" keep the state and mark it unknown; other
    // texts change nothing. Returns the old state through `oldState`.
    bool setStateByText(int index, const QString& value, int* oldState = nullptr);

    // Items shown in run mode that the window itself knows of: used elements
    // and the background picture (variable labels are counted by the main window).
    int countOwnItems() const;

    // Settings and state.
    int elementCount = 0;
    int wireCount = 0;
    int pictureCount = 0;
    QString schemeName;
    qint32 schemeKind = 0;
    qint32 isController = 0;         // "Контроллер" of the page properties; only the whole-system file keeps it
    qint32 backgroundColour = Colour::BtnFace;
    qint32 gridColour = Colour::DefaultGrid;
    qint32 gridStep = 40;
    bool gridVisible = false;
    qint32 zoomPercent = 100;
    QString backgroundPictureName;   // as the file names it (bare name after a load)
    QString backgroundPicturePath;   // where the picture was found, for the copy on save
    bool hasBackgroundPicture = false;
    qint32 itemCount = 0;
    qint32 refreshInterval = 1000;
    QString fileName;
    QString loadPath;
    QString savedFolder;
    QString schemeFolder;
    bool modified = false;
    bool repaintEnabled = true;
    qint32 fileLogMode = 0, fileLogInterval = 5000;
    QStringList fileLogItems;
    qint32 fileLogItemCount = 0;     // the count a scheme file carries (the names are not stored)
    qint32 sheetLogMode = 0, sheetLogInterval = 1000;
    QStringList sheetLogItems;
    qint32 sheetLogItemCount = 0;
    QStringList trendItems;          // variables chosen for the graph window
    qint32 trendItemCount = 0;       // the count a scheme file carries (the names are not stored)
    qint32 selectedElement = 0, selectedWire = 0, selectedLabel = 0;
    qint32 pendingTool = 0, pendingOrientation = 0;
    qint32 nodeCounter = 0;
    qint32 labelCounter = 0;
    bool labelsCreated = false;

private:
    int checkedElement(int i) const;
    int checkedWire(int i) const;
    std::vector<ret> m_elements;        // [0] unused
    std::vector<retprov> m_wires;       // [0] unused
    std::vector<quint8> m_matrix;       // (MaxElements + 1) x (MaxWires + 1)
    std::vector<qint32> m_previousStates;
};

} // namespace scheme
