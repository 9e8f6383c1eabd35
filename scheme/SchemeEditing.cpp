// Editing a scheme window: the mouse on the drawing surface (drawn elements,
// wire segments, variable labels, the rubber band), placed controls, the
// element dialogs and the popup menus.
#include "TForm1.h"
#include "StretchHandle.h"

#include <Dialogs.h>
#include <Formats.h>
#include <VariableTable.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMetaProperty>
#include <cmath>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QChildEvent>
#include <QPainter>
#include "NameRandom.h"
#include <QWidget>

using namespace scheme;

namespace {

// A function-local static shared by every TForm1, so all scheme windows use one dialog library;
// while it is null, each dialog request ends without changes.
scheme::ISchemeDialogs*& dialogsSlot()
{
    static scheme::ISchemeDialogs* d = nullptr;
    return d;
}

// The handler of "Редактировать переменную", shared by all windows; while it is empty, N19Click
// does nothing.
std::function<void(TForm1&)>& editObjectVariableSlot()
{
    static std::function<void(TForm1&)> f;
    return f;
}

// Trims before parsing, so " 12 " reads as 12; `value` is written only on success, so a caller's
// default survives a failed parse.
bool isInteger(const QString& text, int* value = nullptr)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

// Appends two numbers from the name generator to "OPC" as digits, with no separator; callers that
// need an unused name pass it through freeName.
QString randomOpcName()
{
    auto* g = &kvx::nameRandom();
    return QStringLiteral("OPC") + QString::number(g->bounded(6523)) + QString::number(g->bounded(503));
}

// A name of the form prefix + generated digits that no variable has yet.
QString freeName(const VariableTable& vars, const std::function<QString()>& make)
{
    for (int i = 0; i < 1000; ++i) {
        const QString n = make();
        // indexOf answers 0 for a name no variable has, as variables are numbered from 1.
        if (vars.indexOf(n) == 0)
            return n;
    }
    // After 1000 taken names in a row the result is an empty string.
    return QString();
}

// Family and size are overridden only when stored; the style code sets all four attributes each
// time: 1 bold, 2 italic, 3 underline, 4 strike-out, 5 bold italic, 6 bold underline, anything
// else plain.
QFont labelFontOf(const Tx2& v, const QFont& base)
{
    QFont f(base);
    if (!v.fon.FontName.isEmpty())
        f.setFamily(v.fon.FontName);
    if (v.fon.FontSize > 0)
        f.setPointSize(v.fon.FontSize);
    const int s = v.fon.FontStyle;
    f.setBold(s == 1 || s == 5 || s == 6);
    f.setItalic(s == 2 || s == 5);
    f.setUnderline(s == 3 || s == 6);
    f.setStrikeOut(s == 4);
    return f;
}

// The style code of a label font; `old` for combinations without a code.
qint32 styleCode(const QFont& f, qint32 old)
{
    // Decodes back to codes 0 to 5 only: bold with underline, code 6 in labelFontOf, falls to
    // `old`, so it stays 6 when old is 6 and becomes 0 when old is 0.
    const bool b = f.bold(), i = f.italic(), u = f.underline(), s = f.strikeOut();
    if (!b && !i && !u && !s) return 0;
    if (b && !i && !u && !s) return 1;
    if (!b && i && !u && !s) return 2;
    if (!b && !i && u && !s) return 3;
    if (!b && !i && !u && s) return 4;
    if (b && i && !u && !s) return 5;
    return old;
}

// Red sits in the low byte, then green, then blue: 0x0000FF is (255, 0, 0) and 0xFF0000 is (0, 0,
// 255); the top byte is ignored.
QColor colourOf(quint32 c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The inverse of colourOf, with the top byte always 0.
quint32 storedColour(const QColor& c) { return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16); }

// True only for a property declared in the meta-object with type QString; a dynamic property or
// one of another type counts as absent, so the name rewrites below never touch a numeric property.
bool hasStringProperty(const QObject* o, const char* name)
{
    const int i = o->metaObject()->indexOfProperty(name);
    return i >= 0 && o->metaObject()->property(i).metaType().id() == QMetaType::QString;
}

} // namespace

// ---- Surface events ------------------------------------------------------------

void TSchemeImage::mouseMoveEvent(QMouseEvent* e)
{
    // Passes widget pixels; the TForm1 handlers convert them to scheme units with toScheme.
    emit mouseMoved(e->position().toPoint());
}

void TSchemeImage::mouseReleaseEvent(QMouseEvent* e)
{
    emit mouseReleased(e->position().toPoint(), e->button());
}

void TForm1::setSchemeDialogs(ISchemeDialogs* d) { dialogsSlot() = d; }
ISchemeDialogs* TForm1::schemeDialogs() { return dialogsSlot(); }
void TForm1::setEditObjectVariable(std::function<void(TForm1&)> f) { editObjectVariableSlot() = std::move(f); }

// Divides by the zoom and rounds with BankersRound: at 150 % the pixel (75, 76) gives 50 and
// 50.67, so (50, 51). A zoom of 0 or less counts as 100 %.
QPoint TForm1::toScheme(QPoint pos) const
{
    const int zoom = m_model.zoomPercent > 0 ? m_model.zoomPercent : 100;
    return QPoint(int(kvx::BankersRound(pos.x() * 100.0 / zoom)), int(kvx::BankersRound(pos.y() * 100.0 / zoom)));
}

namespace {

// A label a press can pick: shown, with a rectangle of some size.
bool labelShown(const Tx2& v)
{
    // A label whose width or height is zero or negative is never picked nor framed.
    return v.Visible && v.LabelLeft < v.LabelRight && v.LabelTop < v.LabelBottom;
}

} // namespace

// The first variable by number whose rectangle strictly contains the point, so a press exactly on
// the frame's edge misses; 0 when none.
int TForm1::HitLabel(int x, int y) const
{
    // In edit mode the window shows the rectangle of every shown label
    // (paintLabelFrames), and a press picks what it shows. In run mode the
    // window paints no labels, so no press is aimed at one.
    if (m_host->processMode())
        return 0;
    const VariableTable& vars = m_host->variables();
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        // Coordinates are scheme units, as Image1MouseDown passes them after toScheme.
        if (labelShown(v) && v.LabelLeft < x && x < v.LabelRight && v.LabelTop < y && y < v.LabelBottom)
            return i;
    }
    return 0;
}

// Draws each shown label's text and a frame around its rectangle, in edit mode as HitLabel
// assumes.
void TForm1::paintLabelFrames(QPainter& p, SchemeRenderer& r)
{
    const VariableTable& vars = m_host->variables();
    const int zoom = m_model.zoomPercent > 0 ? m_model.zoomPercent : 100;
    p.save();
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (!labelShown(v))
            continue;
        // The box corners go through r.z; the font is scaled below by the same zoom percentage.
        const QRect box(QPoint(r.z(v.LabelLeft), r.z(v.LabelTop)), QPoint(r.z(v.LabelRight), r.z(v.LabelBottom)));
        QFont f = labelFontOf(v, labelFont);
        // A point-sized font scales fractionally; a pixel-sized one in whole pixels, never below
        // 1.
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * zoom / 100.0);
        else if (f.pixelSize() > 0)
            f.setPixelSize(qMax(1, f.pixelSize() * zoom / 100));
        p.setFont(f);
        p.setPen(toQColor(qint32(v.fon.FontColor)));
        // TextDontClip lets a value wider than its rectangle run past the frame.
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, v.ValueStr);
        const bool selected = i == m_model.selectedLabel;
        // The selected label gets a solid blue frame, every other one a dotted grey frame.
        p.setPen(QPen(selected ? QColor(0, 0, 255) : QColor(128, 128, 128), 1, selected ? Qt::SolidLine : Qt::DotLine));
        // Shrunk by one pixel so the right and bottom edges of the frame fall inside the box.
        p.drawRect(box.adjusted(0, 0, -1, -1));
    }
    p.restore();
}

// ---- Mouse ---------------------------------------------------------------------

void TForm1::Image1MouseDown(Qt::MouseButton button, QPoint pos)
{
    // The numbered steps run in order and later ones read or override what earlier ones set: the
    // hit element, wire, label and popup.
    const bool run = m_host->processMode();
    EditorState& ed = m_ed;
    // 1
    StretchHandle1->Detach();
    ed.controlChosen = false;
    ed.groupSelected = false;
    m_host->setFirstWindowUsed(true);
    // A press marks the window modified only by what it changes of the
    // file's content (a placed element, a drag, a resize); a click on an
    // empty spot, a choice or a label (the project keeps labels) does not.
    // Operating a scheme in run mode changes nothing that its file keeps.
    if (!run)
        ed.contentAtPress = drawnContent();
    // Kept in widget pixels for ShowSetPoint, which opens the set-point window relative to the
    // press on screen; everything else below uses scheme units.
    ed.rawPress = pos;
    const QPoint p = toScheme(pos);
    const int x = p.x(), y = p.y();
    ed.buttonDown = true;
    // 2
    const int tool = m_host->pendingTool();
    // Tool and orientation come from the host; PlaceTool reads the orientation from the model, and
    // both copies of the tool are cleared later in this press, so a tool places once.
    m_model.pendingTool = tool;
    m_model.pendingOrientation = m_host->pendingOrientation();
    bool placedElement = false;
    QPointer<QObject> placedControl;
    if (!run && tool != 0) {
        // Codes below FirstToolCode are drawn elements, codes above it are controls. A picture is
        // placed 10 units right of and below the press.
        if (tool < Kind::FirstToolCode) {
            const int before = m_model.elementCount;
            PlaceTool(tool == Kind::Picture ? x + 10 : x, tool == Kind::Picture ? y + 10 : y, tool);
            // A change in elementCount is how a refused placement (a full table) is told apart.
            placedElement = m_model.elementCount != before;
        } else {
            // The placed control is the component missing from the list taken before; if several
            // appear, the last one in list order is kept.
            const QList<QObject*> before = m_controls->components();
            PlaceTool(x, y, tool);
            for (QObject* c : m_controls->components())
                if (!before.contains(c))
                    placedControl = c;
        }
    }
    // 3
    ed.dragElement = HitElement(x, y);
    int wire = 0, segment = 0;
    m_model.hitWireSegment(x, y, wire, segment);
    ed.dragWire = wire;
    ed.dragSegment = segment;
    m_model.selectedWire = wire;
    // A wire hit wins over an element: the element drag and any resize are dropped and the segment
    // guide is drawn.
    if (!run && wire) {
        DrawWireGuide(wire, segment);
        ed.dragElement = 0;
        ed.resizing = false;
    }
    // 4
    if (!run && ed.dragElement && !ed.dragStarted) {
        // Only when no drag is under way (step 12 sets dragStarted, the release clears it). The
        // offset keeps the grab point under the cursor: a press at (105, 60) on an element at
        // (100, 50) gives (5, 10), and a move to (205, 160) puts the corner at (200, 150).
        const ret& e = m_model.element(ed.dragElement);
        ed.dragOffset = QPoint(x - e.x1, y - e.y1);
    }
    // 5
    m_model.selectedElement = ed.dragElement;
    // A newly placed element becomes the selection, taken as the slot numbered elementCount.
    if (placedElement)
        m_model.selectedElement = m_model.elementCount;
    // 6
    int handle = 0, hElement = 0;
    // A resize handle wins over both element and wire: the drag is cancelled and the handle's
    // element selected; in run mode the handle only selects.
    if (m_model.hitHandle(x, y, handle, hElement)) {
        ed.resizing = !run;
        ed.resizeHandle = handle;
        ed.resizeElement = hElement;
        ed.dragElement = 0;
        m_model.selectedElement = hElement;
    }
    // 7
    m_host->clearPendingTool();
    // 8
    chooseImagePopup();
    // 9
    if (!run && !ed.dragElement && !wire && !m_model.selectedLabel && tool == 0 && !ed.resizing) {
        // The band starts only on an empty spot in edit mode with no tool and no resize;
        // selectedLabel in this test is still the label of the previous press, as step 10 sets the
        // new one.
        ed.bandActive = true;
        ed.bandDrawn = false;
        ed.bandStart = QPoint(x, y);
    }
    // Cleared here so a press that hits a wire leaves no label selected.
    m_model.selectedLabel = 0;
    if (tool > Kind::FirstToolCode)
        ed.bandActive = false;
    m_model.pendingTool = 0;
    // 10
    if (!wire) {
        // Labels are tried only when no wire was hit; a hit cancels the element drag and band, and
        // in edit mode starts a label drag with the grab offset and the rectangle at the press.
        m_model.selectedLabel = HitLabel(x, y);
        if (m_model.selectedLabel) {
            ed.dragElement = 0;
            ed.bandActive = false;
            if (!run) {
                const Tx2& v = m_host->variables().at(m_model.selectedLabel);
                ed.draggedLabel = m_model.selectedLabel;
                ed.dragOffset = QPoint(x - v.LabelLeft, y - v.LabelTop);
                ed.labelAtPress = QRect(QPoint(v.LabelLeft, v.LabelTop), QPoint(v.LabelRight, v.LabelBottom));
                ed.labelDragging = true;
            }
        }
    }
    // 11
    const int labelKind = m_host->pendingLabelKind();
    // Kinds 1 to 4 create a new variable with its label at the press; the kind is consumed even
    // when the table has no room.
    if (labelKind >= 1 && labelKind <= 4) {
        m_host->clearPendingLabelKind();
        const int n = newLabelVariable();
        if (n) {
            VariableTable& vars = m_host->variables();
            // Kind 1 makes a constant, 2 a text-file variable, 3 a set-point numbered by the
            // window's labelCounter, and 4 a hidden text-file variable with a free "Per" name
            // whose editor opens at once.
            switch (labelKind) {
            case 1: CreateLabel(x, y, QStringLiteral("Элемент"), Colour::rgb(150, 150, 240), n); vars.at(n).slot = VarType::Constant; break;
            case 2: CreateLabel(x, y, QStringLiteral("метк") + QLatin1Char('a'), Colour::rgb(12, 0, 0), n); vars.at(n).slot = VarType::TextFile; break;
            case 3:
                ++m_model.labelCounter;
                CreateLabel(x, y, QStringLiteral("0"), Colour::rgb(150, 150, 240), n);
                vars.at(n).slot = VarType::SetPoint;
                vars.at(n).PosNo = m_model.labelCounter;
                vars.at(n).WriteKind = 0;
                break;
            case 4: {
                CreateLabel(x, y, QStringLiteral("метк") + QLatin1Char('a'), Colour::rgb(12, 0, 0), n);
                Tx2& v = vars.at(n);
                v.slot = VarType::TextFile;
                // Hidden and moved to (0, 0), so it takes no place on the scheme.
                v.Visible = 0;
                v.LabelLeft = v.LabelTop = 0;
                const QString name = freeName(vars, [] {
                    return QStringLiteral("Per") + QString::number(kvx::nameRandom().bounded(9999));
                });
                vars.rename(n, name);
                // Set before the modal editor so the moves that follow it do not drag a label.
                ed.labelDragging = false;
                EditVariable(n);
                break;
            }
            }
            ed.bandActive = false;
        }
    } else if (m_model.selectedLabel) {
        // A label hit with no pending kind chooses the popup: the set-point menu for a set-point
        // variable, the text menu otherwise, replacing the choice of step 8.
        const bool setPoint = m_host->variables().at(m_model.selectedLabel).slot == VarType::SetPoint;
        m_imagePopup = setPoint ? Rsl10 : Redt;
    }
    // 12
    ed.dragStarted = true;
    m_host->setScanInterval(m_model.refreshInterval);
    // 13
    if (run && button == Qt::LeftButton) {
        // In run mode a left click operates the scheme: the host handles a drawn element's click,
        // and a set-point label opens its window.
        if (m_model.selectedElement)
            m_host->drawnElementClick(*this, m_model.selectedElement);
        if (m_model.selectedLabel && m_host->variables().validIndex(m_model.selectedLabel)
            && m_host->variables().at(m_model.selectedLabel).slot == VarType::SetPoint)
            ShowSetPoint(m_model.selectedLabel);
    }
    // 14
    m_host->clearPendingPictureKind();
    // A press on the surface empties the inspector; a press on a placed control reaches
    // SelectComponent through eventFilter instead.
    m_host->inspectObject(nullptr);
    m_host->setInspectorVariableCaption(QString());
    if (!run)
        DrawScheme();
    // Tells the control commands the last press was on the bare surface; the onControl wrappers in
    // buildMenus then do nothing.
    ed.imageHit = true;
    if (!run)
        noteDrawnEdit();
    // A control just placed is the selection, and a change of the scheme.
    if (placedControl) {
        m_model.modified = true;
        SelectComponent(placedControl);
    }
}

// The scheme text written from the model with empty extra arguments, compared before and after an
// edit to tell whether the file's content changed.
QByteArray TForm1::drawnContent() const
{
    return writeSchemeText(m_model, RecordingOptions(), {}, {});
}

void TForm1::noteDrawnEdit()
{
    // An empty snapshot, as in run mode or after a release, never marks; otherwise any difference
    // from the text at the press does.
    if (!m_ed.contentAtPress.isEmpty() && drawnContent() != m_ed.contentAtPress)
        m_model.modified = true;
}

void TForm1::Image1MouseMove(QPoint pos)
{
    const bool run = m_host->processMode();
    EditorState& ed = m_ed;
    m_host->setStatusText(QString());
    const QPoint p = toScheme(pos);
    const int x = p.x(), y = p.y();
    // Hover wire and segment are refreshed on every move, pressed or not; updateCursor reads
    // hoverSegment.
    m_model.hitWireSegment(x, y, ed.hoverWire, ed.hoverSegment);
    bool repaint = false;
    // usedElement keeps a drag from moving a slot that is no longer in use.
    if (!run && ed.buttonDown && ed.dragElement && m_model.usedElement(ed.dragElement)) {
        m_model.moveElement(ed.dragElement, x - ed.dragOffset.x(), y - ed.dragOffset.y());
        repaint = true;
    }
    if (!run && ed.buttonDown && ed.dragWire) {
        // Note the argument order: y comes before x.
        m_model.moveWireSegment(ed.dragWire, ed.dragSegment, y, x);
        repaint = true;
    }
    if (!run && ed.resizing) {
        m_model.resizeElement(x, y, ed.resizeHandle, ed.resizeElement);
        repaint = true;
    }
    // The cursor follows the hover only while no button is down, so it keeps its shape during a
    // drag.
    if (!ed.buttonDown)
        updateCursor(x, y);
    if (!run && ed.buttonDown && ed.labelDragging && m_model.selectedLabel) {
        MoveLabel(x, y, m_model.selectedLabel);
        repaint = true;
    }
    if (repaint && !run)
        noteDrawnEdit(); // also when the release never comes
    // The scheme is redrawn before the wire guide, resize frame and band are drawn, so these
    // overlays come after the fresh picture.
    if (repaint || ed.bandActive)
        DrawScheme();
    if (!run && ed.dragWire && ed.buttonDown)
        DrawWireGuide(ed.dragWire, ed.dragSegment);
    if (!run && ed.resizing && m_model.validElement(ed.resizeElement)) {
        // In scheme units: the frame is zoomed as it is drawn.
        const ret& e = m_model.element(ed.resizeElement);
        // Passed in scheme units: the frame is zoomed as it is drawn.
        DrawXorFrame(QRect(QPoint(e.x1, e.y1), QPoint(e.x2, e.y2)));
    }
    if (ed.bandActive) {
        DrawBand(ed.bandStart, QPoint(x, y));
        ed.bandLast = QPoint(x, y);
        ed.bandDrawn = true;
    }
}

void TForm1::Image1MouseUp(Qt::MouseButton, QPoint pos)
{
    const bool run = m_host->processMode();
    EditorState& ed = m_ed;
    const QPoint p = toScheme(pos);
    const int x = p.x(), y = p.y();
    // A release with no matching press, for example after PlaceTool cleared buttonDown, makes no
    // final move and selects nothing by band.
    const bool wasDown = ed.buttonDown;
    ed.dragStarted = false;
    ed.buttonDown = false;
    // The final move uses the release point, so the element ends where the button went up even if
    // the last move event was missed.
    if (!run && wasDown && ed.dragElement && m_model.usedElement(ed.dragElement))
        m_model.moveElement(ed.dragElement, x - ed.dragOffset.x(), y - ed.dragOffset.y());
    ed.labelDragging = false;
    ed.draggedLabel = 0;
    ed.resizing = false;
    ed.resizeHandle = 0;
    ed.dragElement = 0;
    ed.dragWire = 0;
    ed.hoverWire = 0;
    // bandEnd is stored before SelectByBand, which reads bandStart and bandEnd.
    if (!run && ed.bandActive && wasDown) {
        ed.bandEnd = QPoint(x, y);
        ed.bandActive = false;
        ed.bandLast = QPoint();
        SelectByBand();
    }
    ed.bandActive = false;
    if (!run) {
        noteDrawnEdit();
        DrawScheme();
    }
    // Cleared so later moves without a press cannot mark the window modified.
    ed.contentAtPress.clear();
}

// Run mode shows a hand over an element. Edit mode, in rising priority: move arrows over an
// element or label, vertical over segments 34 and 56, horizontal over 23 and 45, a hand over a
// node, and diagonal arrows over a handle, handles 1 and 3 one way, the others the other.
void TForm1::updateCursor(int x, int y)
{
    if (m_host->processMode()) {
        const int e = HitElement(x, y);
        Image1->setCursor(e ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    const int e = m_model.hitElement(x, y, false);
    if (e || HitLabel(x, y))
        shape = Qt::SizeAllCursor;
    if (m_ed.hoverSegment == 34 || m_ed.hoverSegment == 56)
        shape = Qt::SizeVerCursor;
    else if (m_ed.hoverSegment == 23 || m_ed.hoverSegment == 45)
        shape = Qt::SizeHorCursor;
    if (e && m_model.element(e).kind == Kind::Node)
        shape = Qt::PointingHandCursor;
    int h = 0, he = 0;
    if (m_model.hitHandle(x, y, h, he))
        shape = (h == 1 || h == 3) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    Image1->setCursor(shape);
}

// ---- Elements and labels ---------------------------------------------------------

bool TForm1::PlaceTool(int x, int y, int code)
{
    // Code 0 means no tool, and FirstToolCode itself is none; both are refused.
    if (code == 0 || code == Kind::FirstToolCode)
        return false;
    // The controls layer places the control; the press state is reset so the following move
    // neither drags nor starts a band.
    if (code > Kind::FirstToolCode) {
        QObject* c = m_controls->placeTool(x, y, code);
        m_ed.buttonDown = false;
        m_ed.dragElement = 0;
        m_ed.bandActive = false;
        return c != nullptr;
    }
    int picture = 0;
    if (code == Kind::Picture) {
        // A picture needs a free picture slot before an element slot; 0 means none is left.
        picture = m_model.allocatePictureSlot();
        if (!picture) {
            kvx::dialogs().messageBox(QStringLiteral("На схеме уже %1 рисунков: новый рисунок не добавлен").arg(MaxPictures),
                                      QString(), kvx::MsgIcon::Warning, kvx::MbOk);
            return false;
        }
    }
    const int slot = m_model.allocateElementSlot();
    if (!slot) {
        // No element will use the picture slot taken above, so the count is lowered again.
        if (picture)
            --m_model.pictureCount;
        kvx::dialogs().messageBox(QStringLiteral("На схеме уже %1 элементов: новый элемент не добавлен").arg(MaxElements),
                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    ret& e = m_model.element(slot);
    // The slot starts as a fresh record, marked used and cut from every wire in the connection
    // matrix before its geometry is set.
    e = ret();
    e.used = 1;
    e.colourState = 1;
    for (int w = 1; w <= m_model.wireCount; ++w)
        m_model.setMatrix(slot, w, 0);
    // An orientation of 0 or less falls back to 1.
    m_model.setElementGeometry(slot, x, y, m_model.pendingOrientation > 0 ? m_model.pendingOrientation : 1, code);
    e.nodeNo = 0;
    if (code == Kind::Picture) {
        e.pictureNo = picture;
        // Both images of the slot are emptied so no earlier picture shows before the dialog sets
        // new ones.
        m_pictures.on[picture] = QImage();
        m_pictures.off[picture] = QImage();
        // The picture dialog opens at once; buttonDown and dragElement are cleared before and
        // after it so neither the modal dialog nor the release moves the new element.
        m_ed.buttonDown = false;
        m_ed.dragElement = 0;
        EditElement(slot);
        m_ed.buttonDown = false;
        m_ed.dragElement = 0;
        // The role comes from the host's pending picture kind.
        m_model.element(slot).role = m_host->pendingPictureKind();
    }
    m_model.itemCount = m_model.countOwnItems();
    return true;
}

// 0 when the table refuses a new variable; the reason is shown and the caller creates no label.
int TForm1::newLabelVariable()
{
    QString err;
    const int n = m_host->variables().add(Tx2(), &err);
    if (!n)
        kvx::dialogs().messageBox(err, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
    return n;
}

// Positions a label at (x, y), sized by its text in the label font, and selects it; one placed
// exactly at (0, 0) is created hidden.
void TForm1::CreateLabel(int x, int y, const QString& text, qint32 colour, int n)
{
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(n))
        return;
    m_model.labelsCreated = true;
    Tx2& v = vars.at(n);
    v.LineNo = 1;
    v.Visible = 1;
    v.LabelLeft = x;
    v.LabelTop = y;
    v.ValueStr = text;
    // Size, family and colour go on the variable, so labelFontOf rebuilds the same font later in
    // any window.
    v.fon.FontSize = labelFont.pointSize();
    v.fon.FontName = labelFont.family();
    v.fon.FontColor = quint32(colour);
    const QFontMetrics fm(labelFontOf(v, labelFont));
    v.LabelRight = v.LabelLeft + fm.horizontalAdvance(text);
    v.LabelBottom = v.LabelTop + fm.height();
    m_model.selectedLabel = n;
    if (x == 0 && y == 0)
        v.Visible = 0;
}

// Moves the rectangle keeping its size: the top-left is the cursor minus the grab offset, so
// offset (4, 3) and cursor (50, 40) give (46, 37), and right and bottom shift by the same amount.
void TForm1::MoveLabel(int x, int y, int label)
{
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(label))
        return;
    Tx2& v = vars.at(label);
    const int left = x - m_ed.dragOffset.x();
    const int top = y - m_ed.dragOffset.y();
    v.LabelRight += left - v.LabelLeft;
    v.LabelLeft = left;
    v.LabelBottom += top - v.LabelTop;
    v.LabelTop = top;
}

// Refits right and bottom to the current text and font, keeping the top-left; called after the
// text or font changes.
void TForm1::MeasureVariableLabel(int n)
{
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(n))
        return;
    Tx2& v = vars.at(n);
    const QFontMetrics fm(labelFontOf(v, labelFont));
    v.LabelRight = v.LabelLeft + fm.horizontalAdvance(v.ValueStr);
    v.LabelBottom = v.LabelTop + fm.height();
}

void TForm1::DeleteLabel(int n)
{
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(n))
        return;
    QList<TForm1*> windows = m_host->schemeWindows();
    // Added when the host's list lacks this window, so its own elements are rewritten too.
    if (!windows.contains(this))
        windows.append(this);
    const int last = vars.count();
    // The label's variable leaves the table; the last variable takes its
    // number, and an element labelled by that one follows it.
    for (TForm1* w : windows) {
        SchemeModel& m = w->model();
        for (int e = 1; e <= m.elementCount; ++e) {
            // An element labelled by n loses its label before elements labelled by the last
            // variable take n; when n is the last, only the clearing happens.
            if (m.element(e).labelNo == n)
                m.element(e).labelNo = 0;
            else if (n != last && m.element(e).labelNo == last)
                m.element(e).labelNo = n;
            else
                continue;
            m.modified = true; // the element's record names its label
        }
    }
    // The table changes only after every window's elements are rewritten.
    vars.remove(n);
}

void TForm1::DeleteSelection()
{
    // Element, wire and label may all be selected at once, and each is deleted.
    const QByteArray before = drawnContent();
    if (m_model.selectedElement && m_model.validElement(m_model.selectedElement))
        DeleteElement(m_model.selectedElement);
    if (m_model.selectedWire)
        DeleteWire(m_model.selectedWire);
    if (m_model.selectedLabel)
        DeleteLabel(m_model.selectedLabel);
    m_model.selectedElement = m_model.selectedWire = m_model.selectedLabel = 0;
    m_model.itemCount = m_model.countOwnItems();
    // Only a change of the file text marks the window; a label alone lives in the project's table,
    // so its deletion marks this window only through an element that named it.
    if (drawnContent() != before)
        m_model.modified = true;
}

void TForm1::RotateElement()
{
    if (!m_model.selectedElement)
        return;
    m_model.rotateElement(m_model.selectedElement);
    DrawScheme();
}

void TForm1::attachGrab(QObject* c)
{
    StretchHandle1->Attach(c);
}

void TForm1::SelectByBand()
{
    const int sx = m_ed.bandStart.x(), sy = m_ed.bandStart.y(), ex = m_ed.bandEnd.x(), ey = m_ed.bandEnd.y();
    // Strictly between the two corners, in either drag direction.
    const auto between = [](int v, int a, int b) { return (a < v && v < b) || (b < v && v < a); };
    m_ed.groupElements.clear();
    for (int i = 1; i <= m_model.elementCount; ++i) {
        const ret& e = m_model.element(i);
        // One x edge and one y edge inside the band are enough: the band (10, 10) to (100, 100)
        // takes an element with x1 90, x2 150, y1 50, y2 60.
        if (e.used && (between(e.x1, sx, ex) || between(e.x2, sx, ex)) && (between(e.y1, sy, ey) || between(e.y2, sy, ey)))
            m_ed.groupElements.append(i);
    }
    // A selected element replaces the whole band result.
    if (m_model.selectedElement)
        m_ed.groupElements = {m_model.selectedElement};
    StretchHandle1->Detach();
    for (QObject* c : m_controls->components()) {
        auto* w = qobject_cast<QWidget*>(c);
        if (!w || !w->isVisible())
            continue;
        // A control is grabbed by its top-left corner, tested as sx < x < ex and sy < y < ey, that
        // is for a band dragged right and down.
        if (sx < w->x() && w->x() < ex && sy < w->y() && w->y() < ey)
            attachGrab(c);
    }
    // Tracks the elements only; grabbed controls are left out of it.
    m_ed.groupSelected = !m_ed.groupElements.isEmpty();
}

// ---- Placed controls -------------------------------------------------------------

void TForm1::DisableComponentDragging()
{
    // Run mode: no control stays selected.
    StretchHandle1->Detach();
    m_controls->setDragging(false);
}
void TForm1::EnableComponentDragging() { m_controls->setDragging(true); }

void TForm1::ComponentEndDock(QObject* c)
{
    auto* w = qobject_cast<QWidget*>(c);
    if (!w)
        return;
    // alClient is turned off so the dropped control keeps its own size; in run mode that is the
    // only change.
    if (c->property("Align").toString() == QLatin1String("alClient"))
        c->setProperty("Align", QStringLiteral("alNone"));
    if (m_host->processMode())
        return;
    // A drop past the window's edge lands inside it. The control's Tag
    // (a button's action number) is left as it is.
    const int maxX = qMax(0, width() - w->width()), maxY = qMax(0, height() - w->height());
    if (w->parentWidget() != this)
        w->setParent(this);
    // Clamped into the window: in an 800-wide window a 100-wide control dropped at x 750 lands at
    // 700; one wider than the window lands at 0.
    w->move(qBound(0, w->x(), maxX), qBound(0, w->y(), maxY));
    w->show();
    m_model.modified = true;
    SelectComponent(c);
}

void TForm1::SelectComponent(QObject* c)
{
    if (!c || m_host->processMode())
        return;
    // One selection on the screen: the other windows drop theirs.
    for (TForm1* other : m_host->schemeWindows())
        if (other != this) {
            other->StretchHandle1->Detach();
            other->m_ed.controlChosen = false;
        }
    currentComponent = c;
    m_ed.controlChosen = true;
    m_ed.imageHit = false;
    // The surface selection (element, wire, label and group) is dropped; imageHit false lets the
    // control commands act.
    m_model.selectedElement = m_model.selectedWire = m_model.selectedLabel = 0;
    m_ed.groupElements.clear();
    m_ed.groupSelected = false;
    StretchHandle1->Detach();
    attachGrab(c);
    m_host->inspectObject(c);
    // The caption shows the variable named by NamePerem when the control declares that property.
    m_host->setInspectorVariableCaption(hasStringProperty(c, "NamePerem") ? c->property("NamePerem").toString() : QString());
    DrawScheme();
}

bool TForm1::event(QEvent* e)
{
    // Every child is watched for presses: a placed control pressed in edit
    // mode becomes the selection (eventFilter).
    if (e->type() == QEvent::ChildAdded)
        static_cast<QChildEvent*>(e)->child()->installEventFilter(this);
    // ChildAdded reports direct children only, so a child's own children are not watched.
    return QWidget::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    // Only a left or right press on a placed control in edit mode; the surface and the stretch
    // handle are excluded, and the event is passed on, so the control still gets its press.
    if (e->type() == QEvent::MouseButtonPress && watched != Image1 && watched != StretchHandle1
        && watched->isWidgetType() && !m_host->processMode() && m_controls->components().contains(watched)) {
        const auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton)
            SelectComponent(watched);
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::TrackBar1ContextPopup(QObject* c, QPoint globalPos)
{
    // Selects the control for the menu commands without attaching the grab; a null point opens no
    // menu.
    currentComponent = c;
    m_ed.imageHit = false;
    m_ed.controlChosen = true;
    if (!globalPos.isNull())
        ObjPr->popup(globalPos);
}

bool TForm1::NudgeSelection(int dx, int dy)
{
    VariableTable& vars = m_host->variables();
    // A selected label wins over an element. A label nudge leaves the window unmarked, as the
    // project keeps labels; an element nudge marks it.
    if (m_model.selectedLabel && vars.validIndex(m_model.selectedLabel)) {
        Tx2& v = vars.at(m_model.selectedLabel);
        v.LabelLeft += dx; v.LabelRight += dx;
        v.LabelTop += dy; v.LabelBottom += dy;
        m_model.selectedElement = 0;
        DrawScheme();
        return true;
    }
    if (m_model.selectedElement && m_model.usedElement(m_model.selectedElement)) {
        const ret& e = m_model.element(m_model.selectedElement);
        m_model.moveElement(m_model.selectedElement, e.x1 + dx, e.y1 + dy);
        m_model.modified = true;
        DrawScheme();
        return true;
    }
    // False when neither a label nor a used element is selected.
    return false;
}

void TForm1::SetZoom(int percent)
{
    // Zero or negative is ignored; the new zoom applies to later conversions and drawing, with no
    // redraw here.
    if (percent <= 0)
        return;
    m_host->setZoomText(QString::number(percent));
    m_model.zoomPercent = percent;
}

// ---- Element dialogs -------------------------------------------------------------

void TForm1::EditVariable(int n)
{
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(n))
        return;
    // A set-point variable opens the set-point window instead of the editor.
    if (vars.at(n).slot == VarType::SetPoint) {
        ShowSetPoint(n);
        return;
    }
    const Tx2& v = vars.at(n);
    VariableEditorFields f;
    f.variable = n;
    f.type = v.slot;
    // The dialog font starts from the window's label font with the stored size and family, then
    // takes the style from labelFontOf.
    QFont font(labelFont);
    if (v.fon.FontSize > 0)
        font.setPointSize(v.fon.FontSize);
    if (!v.fon.FontName.isEmpty())
        font.setFamily(v.fon.FontName);
    f.font = labelFontOf(v, font);
    f.fontColor = colourOf(v.fon.FontColor);
    f.E_rus_Name = v.Rus_name;
    f.CB_Obj_Rus_Name = v.Obj_Rus_Name;
    f.CB_Obj_Eng_Name = v.Obj_Eng_Name;
    f.CB_Reg_Name = v.Reg_Name;
    f.Peremennaia = v.Perem;
    f.Edt = v.ValueStr;
    f.Appname = v.AppName;
    f.TopicName = v.TopicName;
    f.ItemName = v.ItemName;
    f.strinfile = QString::number(v.LineNo);
    f.time = QString::number(m_host->scanPeriod());
    f.CheckBox1 = v.Visible != 0;
    f.CB_diskr_perem = v.DiskrPerem;
    f.CB_Arch_Ghurnal = v.ArchGhurnal;
    f.CB_Arch_Izmen = v.ArchIzmen;
    f.CB_Arch_Interval = v.ArchInterval;
    const int period = m_host->measurePeriod();
    // An archive period of 0 is offered as 30.
    f.Arch_Zn_period = QString::number(period == 0 ? 30 : period);
    f.Arch_Ed_Perid = m_host->measurePeriodUnit();
    f.AppnameItems = m_host->oldPathLineNames();
    f.TypeNastrItems = m_host->meterNames();
    // LineNo 2 stands for a branch of a calculation result; any other value shows as a node.
    f.uzel = v.LineNo != 2;
    f.SpinEdit1 = QString::number(v.RangeLow);
    f.SpinEdit2 = QString::number(v.RangeHigh);
    f.SpinEdit3 = QString::number(v.PosNo);
    // Fields are reused by type: Path holds the file of text-file and OPC variables and the
    // formula of the others, ItemName the OPC formula, and AppName, TopicName and ItemName the
    // meter and ini settings.
    if (v.slot == VarType::TextFile || v.slot == VarType::Opc)
        f.fromfil = v.Path;
    if (v.slot == VarType::Meter) {
        f.TypeNastr = v.TopicName;
        f.perem_ce6850 = v.ItemName;
    }
    if (v.slot == VarType::IniFile) {
        f.CbIniName = v.AppName;
        f.Sect_ini_Name = v.TopicName;
        f.Param_ini_Name = v.ItemName;
    }
    f.FormulV = v.slot == VarType::Opc ? v.ItemName : v.slot == VarType::TextFile ? QString() : v.Path;
    f.script = v.Script;
    m_model.selectedLabel = n;
    // Every field is checked before any is applied.
    f.check = [this, n](const VariableEditorFields& e) {
        const VariableTable& table = m_host->variables();
        QStringList bad;
        int value = 0;
        if (!isInteger(e.strinfile, &value))
            bad << QStringLiteral("номер строки \"%1\" не является целым числом").arg(e.strinfile);
        const QString nameProblem = VariableTable::checkName(e.Peremennaia);
        if (!nameProblem.isEmpty())
            bad << nameProblem;
        // 0 means no variable has the name, and the edited variable's own number is no clash.
        const int other = table.indexOf(e.Peremennaia);
        if (!e.Peremennaia.isEmpty() && other != 0 && other != n)
            bad << QStringLiteral("переменная с именем \"%1\" уже есть").arg(e.Peremennaia);
        if (!isInteger(e.time, &value) || value <= 0)
            bad << QStringLiteral("интервал считывания \"%1\" не является целым положительным числом").arg(e.time);
        // The range fields count only for a calculation result.
        if (e.type == VarType::CalcResult) {
            if (!isInteger(e.SpinEdit1, &value))
                bad << QStringLiteral("начало \"%1\" не является целым числом").arg(e.SpinEdit1);
            if (!isInteger(e.SpinEdit2, &value))
                bad << QStringLiteral("конец \"%1\" не является целым числом").arg(e.SpinEdit2);
            if (!isInteger(e.SpinEdit3, &value))
                bad << QStringLiteral("позиция \"%1\" не является целым числом").arg(e.SpinEdit3);
        }
        return bad.isEmpty() ? QString() : QStringLiteral("Переменная не изменена:\n") + bad.join(QLatin1Char('\n'));
    };
    ISchemeDialogs* d = schemeDialogs();
    if (!d)
        return;
    const bool accepted = d->editVariable(f);
    // Checked again: the table may change while the modal dialog is open.
    if (!vars.validIndex(n))
        return;
    // A script stored by the script editor stays, whatever the dialog's end.
    // The variable belongs to the project file, not to this window's.
    if (f.scriptEdited)
        vars.at(n).Script = f.script;
    if (!accepted)
        return;
    // check runs again after OK; a failure shows the problems and stores nothing more, though the
    // script above stays.
    if (const QString problems = f.check(f); !problems.isEmpty()) {
        kvx::dialogs().messageBox(problems, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    // Every parse used below already passed in check; the range fields are parsed for any type but
    // used only for CalcResult.
    int lineNo = 0, scan = 0, low = 0, high = 0, pos = 0;
    isInteger(f.strinfile, &lineNo);
    isInteger(f.time, &scan);
    isInteger(f.SpinEdit1, &low);
    isInteger(f.SpinEdit2, &high);
    isInteger(f.SpinEdit3, &pos);
    const QString newName = f.Peremennaia;

    Tx2& w = vars.at(n);
    // 1
    w.DiskrPerem = f.CB_diskr_perem;
    w.ArchGhurnal = f.CB_Arch_Ghurnal;
    w.ArchIzmen = f.CB_Arch_Izmen;
    w.ArchInterval = f.CB_Arch_Interval;
    // An unreadable archive period falls back to 10.
    int measure = 10;
    if (!isInteger(f.Arch_Zn_period, &measure))
        measure = 10;
    m_host->setMeasurePeriod(measure, f.Arch_Ed_Perid);
    // 2
    w.Obj_Rus_Name = f.CB_Obj_Rus_Name;
    w.Obj_Eng_Name = f.CB_Obj_Eng_Name;
    w.Reg_Name = f.CB_Reg_Name;
    // 3
    w.fon.FontSize = f.font.pointSize();
    w.fon.FontColor = storedColour(f.fontColor);
    w.fon.FontName = f.font.family();
    w.ValueStr = f.Edt;
    const QString oldName = w.Perem;
    // Controls bound by the old name are renamed in every window before the table is; an empty old
    // name binds none.
    if (!oldName.isEmpty() && oldName != newName)
        RenameBoundVariable(*m_host, oldName, newName);
    w.LineNo = lineNo;
    if (oldName != newName)
        vars.rename(n, newName);
    // The old code is kept when the chosen font's mix has no code of its own.
    w.fon.FontStyle = styleCode(f.font, w.fon.FontStyle);
    MeasureVariableLabel(n);
    // 4
    w.slot = quint8(f.type);
    // An OPC variable without a name gets a free random "OPC" name.
    if (f.type == VarType::Opc && w.Perem.isEmpty())
        vars.rename(n, freeName(vars, randomOpcName));
    // 5
    w.AppName = f.Appname;
    w.Path = (f.type == VarType::TextFile || f.type == VarType::Opc) ? f.fromfil : f.FormulV;
    w.TopicName = f.TopicName;
    w.ItemName = f.type == VarType::Opc ? f.FormulV : f.ItemName;
    // 6
    if (f.type == VarType::CalcResult) {
        // Node becomes LineNo 1 and branch 2, overriding the line number stored above.
        w.LineNo = f.uzel ? 1 : 2;
        w.RangeLow = low;
        w.RangeHigh = high;
        w.PosNo = pos;
    }
    // 8
    if (f.type == VarType::IniFile) {
        // Ini and meter settings override the general source fields just written.
        w.AppName = f.CbIniName;
        w.TopicName = f.Sect_ini_Name;
        w.ItemName = f.Param_ini_Name;
    } else if (f.type == VarType::Meter) {
        w.TopicName = f.TypeNastr;
        w.ItemName = f.perem_ce6850;
    }
    // 9
    w.Visible = f.CheckBox1 ? 1 : 0;
    // The scan period is the host's, shared by all variables.
    m_host->setScanPeriod(scan);
    m_ed.labelDragging = false;
    w.Rus_name = f.E_rus_Name;
    w.Script = f.script;
    DrawScheme();
}

void TForm1::ShowSetPoint(int n)
{
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(n) || vars.at(n).slot != VarType::SetPoint)
        return;
    // In run mode the host may refuse control; edit mode skips that check.
    if (m_host->processMode() && !m_host->checkControlAllowed())
        return;
    const Tx2& v = vars.at(n);
    double value = 0;
    // The current value must read as a finite number, or a message explains and no window opens.
    if (!kvx::TryStrToFloat(v.ValueStr.trimmed(), value) || !std::isfinite(value)) {
        kvx::dialogs().messageBox(QStringLiteral("Значение уставки %1 \"%2\" не является числом: окно уставки не открыто")
                                      .arg(v.Perem, v.ValueStr),
                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    ISchemeDialogs* d = schemeDialogs();
    if (!d)
        return;
    // A value between whole numbers is rounded, one outside the bounds is
    // taken to the nearer bound.
    const double lo = qMin(v.RangeLow, v.RangeHigh), hi = qMax(v.RangeLow, v.RangeHigh);
    // Bounds may be stored in either order: low 100, high 0 and value 120.4 give 100; value 42.7
    // within 0 to 100 gives 43.
    const int whole = int(kvx::BankersRound(qBound(lo, value, hi)));
    // 50 pixels right of and below the press on screen.
    const QPoint at = mapToGlobal(m_ed.rawPress) + QPoint(50, 50);
    d->showSetPoint(*this, n, whole, at);
}

void TForm1::EditElement(int e)
{
    // A substation has only its name, asked in a text query; the element is checked again after
    // the modal query, and an unchanged name marks nothing.
    if (m_model.usedElement(e) && m_model.element(e).kind == Kind::Substation) {
        // A substation has its name: the scheme that "Зайти на эту подстанцию" opens.
        QString name = m_model.element(e).name;
        if (kvx::dialogs().inputQuery(QStringLiteral("Свойства подстанции"), QStringLiteral("Наименование подстанции:"),
                                      name)
            && m_model.usedElement(e) && name != m_model.element(e).name) {
            m_model.element(e).name = name;
            m_model.modified = true;
            DrawScheme();
        }
        return;
    }
    // No other kind has a dialog.
    if (!m_model.usedElement(e) || m_model.element(e).kind != Kind::Picture)
        return;
    ret& el = m_model.element(e);
    // A state line of 0 becomes 1 in the element itself, even when the dialog is cancelled.
    if (el.stateLine == 0)
        el.stateLine = 1;
    PictureElementFields f;
    f.element = e;
    const int pending = m_host->pendingPictureKind();
    // A pending picture kind from the host replaces the stored role in the dialog.
    f.role = pending > 0 ? pending : el.role;
    f.Vkl = el.pictureOn;
    f.vikl = el.pictureOff;
    f.path = el.stateFile;
    f.col1 = QString::number(el.stateLine);
    f.DNom = el.name;
    f.AppnameItems = m_host->oldPathLineNames();
    f.Appname = el.source1;
    f.TopicName = el.source2;
    f.ItemName = el.source3;
    f.sourceKind = el.sourceKind;
    f.script = el.script;
    // Every field and picture file is checked before anything is stored.
    f.check = [](const PictureElementFields& e) {
        // With no picture files the check passes and OK then stores nothing. Otherwise the state
        // line must be 1 to 15 and each picture must read; an empty name is replaced by the other,
        // so one file may be tried twice, and duplicate messages are removed.
        if (e.Vkl.isEmpty() && e.vikl.isEmpty())
            return QString();
        QStringList bad;
        int value = 0;
        if (!isInteger(e.col1, &value) || value < 1 || value > 15)
            bad << QStringLiteral("номер строки \"%1\" не число от 1 до 15").arg(e.col1);
        for (const QString& file : {e.Vkl.isEmpty() ? e.vikl : e.Vkl, e.vikl.isEmpty() ? e.Vkl : e.vikl}) {
            QString why;
            if (readPictureFile(file, &why).isNull())
                bad << QStringLiteral("рисунок \"%1\" не прочитан%2").arg(file, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        }
        bad.removeDuplicates();
        return bad.isEmpty() ? QString() : QStringLiteral("Рисунок не изменён:\n") + bad.join(QLatin1Char('\n'));
    };
    ISchemeDialogs* d = schemeDialogs();
    if (!d)
        return;
    const bool accepted = d->editPictureElement(f);
    // The element may have been freed while the modal dialog was open.
    if (!m_model.usedElement(e))
        return;
    // A stored script counts as a change of the scheme even when the dialog is cancelled.
    if (f.scriptEdited) {
        m_model.element(e).script = f.script;
        m_model.modified = true;
    }
    if (!accepted)
        return;
    if (f.Vkl.isEmpty() && f.vikl.isEmpty())
        return;
    if (const QString problems = f.check(f); !problems.isEmpty()) {
        kvx::dialogs().messageBox(problems, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    int line = 1;
    isInteger(f.col1, &line);
    // One picture serves both states when the other is empty.
    if (f.Vkl.isEmpty())
        f.Vkl = f.vikl;
    if (f.vikl.isEmpty())
        f.vikl = f.Vkl;
    ret& w = m_model.element(e);
    w.pictureOn = f.Vkl;
    w.pictureOff = f.vikl;
    setElementPictures(e, f.Vkl, f.vikl);
    w.state = 1;
    w.stateFile = f.path;
    w.stateLine = line;
    // Controls bound by the element's old name follow the new one.
    if (!w.name.isEmpty() && w.name != f.DNom)
        RenameBoundVariable(*m_host, w.name, f.DNom);
    w.name = f.DNom;
    w.source1 = f.Appname;
    w.source2 = f.TopicName;
    w.source3 = f.ItemName;
    // The source kind is stored only for an element with a role or a pending kind; an OPC source
    // (14) without a name gets a random one.
    if (w.role > 0 || pending > 0) {
        w.sourceKind = f.sourceKind;
        if (f.sourceKind == 14 && w.name.isEmpty())
            w.name = randomOpcName();
    }
    m_model.modified = true;
    DrawScheme();
}

// ---- Binding by name ------------------------------------------------------------

void TForm1::RenameBoundVariable(ISchemeHost& host, const QString& oldName, const QString& newName)
{
    // Searches each control of every window in all nine name properties; each change marks the
    // window that holds the control, not this one.
    if (oldName.isEmpty())
        return;
    static const char* const names[] = {"NamePerem", "NamePeremTU", "NamePerem2", "NamePerem3", "NamePerem4",
                                        "NamePerem5", "NamePerem6", "NamePerem7", "NamePerem8"};
    for (TForm1* w : host.schemeWindows()) {
        for (QObject* c : w->placedControls()->components()) {
            for (const char* p : names)
                if (hasStringProperty(c, p) && c->property(p).toString() == oldName) {
                    c->setProperty(p, newName);
                    w->model().modified = true; // the control's record changes
                }
        }
    }
}

// ---- Popup menus -----------------------------------------------------------------

QAction* TForm1::menuItem(QMenu* menu, const QString& text)
{
    // Exact text, "&" marks included; null for a null menu or no match.
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

void TForm1::buildMenus()
{
    // Every menu is a child of the window, which owns and deletes them.
    const auto menu = [this](const char* name) {
        auto* m = new QMenu(this);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    // A null handler gives an action with no command.
    const auto item = [this](QMenu* m, const QString& text, void (TForm1::*handler)()) {
        QAction* a = m->addAction(text);
        if (handler)
            connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // On the bare surface the control commands have no control to act on.
    const auto onControl = [this](void (TForm1::*handler)()) {
        // imageHit is read when the item is triggered, not when the menu is built.
        return [this, handler] {
            if (!m_ed.imageHit)
                (this->*handler)();
        };
    };
    PopupMenu1 = menu("PopupMenu1");
    item(PopupMenu1, QStringLiteral("Параметры линии"), &TForm1::N8Click); // web schemes only, see chooseImagePopup
    item(PopupMenu1, QStringLiteral("Это закоротка"), &TForm1::N2Click);
    item(PopupMenu1, QStringLiteral("Это  линия"), &TForm1::N3Click);
    PopElem = menu("PopElem");
    item(PopElem, QStringLiteral("Cвойст&ва Элемента"), &TForm1::N1Click); // the first letter is a Latin C
    Pogst = menu("Pogst");
    item(Pogst, QStringLiteral("Свойства подстанции"), &TForm1::N6Click);
    item(Pogst, QStringLiteral("Зайти на эту подстанцию"), &TForm1::N7Click);
    Redt = menu("Redt");
    item(Redt, QStringLiteral("Редактировать текст"), &TForm1::N5Click);
    Rsl10 = menu("Rsl10");
    item(Rsl10, QStringLiteral("Редактировать  числовые значения"), &TForm1::N9Click);
    item(Rsl10, QStringLiteral("Редактировать цвет и шрифт"), &TForm1::N10Click);
    Holst = menu("Holst");
    item(Holst, QStringLiteral("Это холст"), nullptr)->setEnabled(false); // a caption, no command
    // ObjPr and ObjPr2 share their items, and ObjPr adds the variable and history commands.
    // General properties, delete, special properties, variable and history go through onControl;
    // the property editor does not.
    for (QMenu** target : {&ObjPr, &ObjPr2}) {
        QMenu* m = menu(target == &ObjPr ? "ObjPr" : "ObjPr2");
        connect(m->addAction(QStringLiteral("Общие свойства")), &QAction::triggered, this, onControl(&TForm1::N14Click));
        item(m, QStringLiteral("Редактор свойств"), &TForm1::N15Click);
        QAction* hidden = m->addAction(QStringLiteral("Редактор действий и сценариев"));
        hidden->setVisible(false);
        connect(m->addAction(QStringLiteral("Удалить")), &QAction::triggered, this, onControl(&TForm1::N17Click));
        connect(m->addAction(QStringLiteral("Специальные свойства")), &QAction::triggered, this, onControl(&TForm1::N18Click));
        if (target == &ObjPr) {
            connect(m->addAction(QStringLiteral("Редактировать переменную")), &QAction::triggered, this,
                    onControl(&TForm1::N19Click));
            connect(m->addAction(QStringLiteral("История изменения")), &QAction::triggered, this, onControl(&TForm1::N20Click));
        }
        *target = m;
    }
    // The hidden template track bar's menu: nothing opens it, its items have no command.
    SvObj = menu("SvObj");
    item(SvObj, QStringLiteral("Свойства объекта"), nullptr)->setEnabled(false);
    item(SvObj, QStringLiteral("Специальные свойства"), nullptr)->setEnabled(false);
    Trend = menu("Trend");
    item(Trend, QStringLiteral("Свойства тренда"), &TForm1::N13Click);
    // The controls' menu until the first press chooses another.
    m_imagePopup = ObjPr;
}

void TForm1::chooseImagePopup()
{
    // The controls' menu by default; a used selected element gives the substation or element menu.
    m_imagePopup = ObjPr;
    if (m_model.selectedElement && m_model.usedElement(m_model.selectedElement))
        m_imagePopup = m_model.element(m_model.selectedElement).kind == Kind::Substation ? Pogst : PopElem;
    // A wire gives the line menu only when no element is selected as well.
    if (m_model.selectedWire)
        m_imagePopup = m_model.selectedElement ? m_imagePopup : PopupMenu1;
    // A wire's line parameters belong to web schemes.
    PopupMenu1->actions().constFirst()->setEnabled(m_model.schemeKind == 1);
}

void TForm1::N1Click()
{
    if (!m_host->processMode())
        EditElement(m_model.selectedElement);
}

void TForm1::N2Click()
{
    // The selected wire becomes a short (isLine false); N3Click makes it a line.
    if (m_model.validWire(m_model.selectedWire))
        m_model.wire(m_model.selectedWire).isLine = false;
}

void TForm1::N3Click()
{
    if (m_model.validWire(m_model.selectedWire))
        m_model.wire(m_model.selectedWire).isLine = true;
}

void TForm1::N5Click()
{
    // Edit mode only; N9Click below also works in run mode.
    if (!m_host->processMode())
        EditVariable(m_model.selectedLabel);
}

void TForm1::N6Click() { EditElement(m_model.selectedElement); }

void TForm1::N7Click()
{
    // Opens the scheme named by the selected substation.
    if (m_model.usedElement(m_model.selectedElement))
        m_host->goToScheme(m_model.element(m_model.selectedElement).name);
}

// Also in run mode; for a set-point variable EditVariable opens the set-point window.
void TForm1::N9Click() { EditVariable(m_model.selectedLabel); }

void TForm1::N8Click()
{
    // Edits a wire's two texts and two numbers, in web schemes (kind 1) only.
    if (m_model.schemeKind != 1 || !m_model.validWire(m_model.selectedWire))
        return;
    retprov& wire = m_model.wire(m_model.selectedWire);
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("LineParameters"));
    dlg.setWindowTitle(QStringLiteral("Параметры линии"));
    auto* form = new QFormLayout(&dlg);
    const auto edit = [&dlg, form](const char* name, const QString& label, const QString& value) {
        auto* e = new QLineEdit(value, &dlg);
        e->setObjectName(QLatin1String(name));
        form->addRow(label, e);
        return e;
    };
    QLineEdit* text1 = edit("text1", QStringLiteral("Надпись 1:"), wire.text1);
    QLineEdit* text2 = edit("text2", QStringLiteral("Надпись 2:"), wire.text2);
    QLineEdit* param1 = edit("param1", QStringLiteral("Параметр 1:"), kvx::FloatToStr(wire.param1));
    QLineEdit* param2 = edit("param2", QStringLiteral("Параметр 2:"), kvx::FloatToStr(wire.param2));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return;
    double p1 = 0, p2 = 0;
    QStringList bad;
    if (!kvx::TryStrToFloat(param1->text(), p1))
        bad << QStringLiteral("параметр 1 \"%1\" не число").arg(param1->text());
    if (!kvx::TryStrToFloat(param2->text(), p2))
        bad << QStringLiteral("параметр 2 \"%1\" не число").arg(param2->text());
    // Both numbers are checked before anything is stored; a failure leaves the wire unchanged.
    if (!bad.isEmpty()) {
        kvx::dialogs().messageBox(QStringLiteral("Параметры линии не изменены:\n") + bad.join(QLatin1Char('\n')),
                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    wire.text1 = text1->text();
    wire.text2 = text2->text();
    wire.param1 = p1;
    wire.param2 = p2;
    m_model.modified = true;
    DrawScheme();
}

void TForm1::N10Click()
{
    const int n = m_model.selectedLabel;
    VariableTable& vars = m_host->variables();
    if (!vars.validIndex(n))
        return;
    // The dialog works on a copy, so Cancel leaves the variable as it was; OK copies the font
    // record, text and path back.
    Tx2 edited = vars.at(n);
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("LabelColourAndFont"));
    dlg.setWindowTitle(QStringLiteral("Цвет и шрифт"));
    auto* form = new QFormLayout(&dlg);
    auto* text = new QLineEdit(edited.ValueStr, &dlg);
    text->setObjectName(QStringLiteral("ValueStr"));
    form->addRow(QStringLiteral("Текст:"), text);
    auto* path = new QLineEdit(edited.Path, &dlg);
    path->setObjectName(QStringLiteral("Path"));
    form->addRow(QStringLiteral("Формула или файл:"), path);
    auto* sample = new QLabel(&dlg);
    sample->setObjectName(QStringLiteral("Sample"));
    sample->setMinimumHeight(40);
    // Captures `edited` and `this` by reference, which hold while the dialog runs inside this
    // call.
    const auto showSample = [sample, text, &edited, this] {
        sample->setText(text->text());
        sample->setFont(labelFontOf(edited, Image1->font()));
        QPalette pal = sample->palette();
        pal.setColor(QPalette::WindowText, colourOf(edited.fon.FontColor));
        sample->setPalette(pal);
    };
    connect(text, &QLineEdit::textChanged, &dlg, showSample);
    auto* fontButton = new QPushButton(QStringLiteral("Шрифт..."), &dlg);
    fontButton->setObjectName(QStringLiteral("FontButton"));
    connect(fontButton, &QPushButton::clicked, &dlg, [&edited, showSample, this] {
        const QFont f = labelFontOf(edited, Image1->font());
        kvx::FontChoice c;
        c.name = f.family();
        c.size = f.pointSize();
        c.bold = f.bold();
        c.italic = f.italic();
        c.underline = f.underline();
        c.strikeOut = f.strikeOut();
        c.colour = qint32(edited.fon.FontColor);
        if (!kvx::dialogs().fontQuery(c))
            return;
        // The chosen font only serves to compute the style code; bold with underline keeps the old
        // code.
        QFont chosen(c.name);
        chosen.setBold(c.bold);
        chosen.setItalic(c.italic);
        chosen.setUnderline(c.underline);
        chosen.setStrikeOut(c.strikeOut);
        edited.fon.FontName = c.name;
        edited.fon.FontSize = c.size;
        edited.fon.FontStyle = styleCode(chosen, edited.fon.FontStyle);
        showSample();
    });
    form->addRow(QStringLiteral("Шрифт:"), fontButton);
    // Three colours at hand and any other through the colour dialog.
    auto* colours = new QHBoxLayout;
    const QColor offered[] = {QColor(255, 80, 80), QColor(150, 150, 240), QColor(85, 250, 70)};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(&dlg);
        b->setObjectName(QStringLiteral("Colour%1").arg(i + 1));
        b->setFixedSize(32, 24);
        b->setStyleSheet(QStringLiteral("background-color: %1").arg(offered[i].name()));
        b->setToolTip(offered[i].name());
        // Stored in the model's byte order, red in the low byte.
        const quint32 stored = storedColour(offered[i]);
        connect(b, &QPushButton::clicked, &dlg, [&edited, stored, showSample] {
            edited.fon.FontColor = stored;
            showSample();
        });
        colours->addWidget(b);
    }
    auto* other = new QPushButton(QStringLiteral("Другой цвет..."), &dlg);
    other->setObjectName(QStringLiteral("OtherColour"));
    connect(other, &QPushButton::clicked, &dlg, [&edited, showSample] {
        qint32 c = qint32(edited.fon.FontColor);
        if (kvx::dialogs().colorQuery(c)) {
            edited.fon.FontColor = quint32(c);
            showSample();
        }
    });
    colours->addWidget(other);
    form->addRow(QStringLiteral("Цвет:"), colours);
    form->addRow(sample);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    showSample();
    // The number is checked again after the modal dialog before anything is written.
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted || !vars.validIndex(n))
        return;
    Tx2& v = vars.at(n);
    v.fon = edited.fon;
    v.ValueStr = text->text();
    v.Path = path->text();
    // The label's rectangle is refitted to the new text and font.
    MeasureVariableLabel(n);
    DrawScheme();
}

void TForm1::N14Click()
{
    QObject* c = currentComponent;
    if (!c || m_ed.imageHit)
        return;
    QString text = m_controls->componentText(c);
    ISchemeDialogs* d = schemeDialogs();
    if (!d)
        return;
    // A track bar's text is shown only.
    if (c->inherits("TTrackBar")) {
        // A track bar's text is shown only, never applied.
        d->editComponentText(text, nullptr);
        return;
    }
    const QString name = c->objectName();
    QString unreadable;
    // Cancel, or an unreadable text with its reason shown in the status line, changes nothing.
    if (!d->editComponentText(text, &unreadable)) {
        if (!unreadable.isEmpty())
            m_host->setStatusText(QStringLiteral("Свойства не изменены: ") + unreadable);
        return;
    }
    const QList<QObject*> all = m_controls->components();
    QStringList problems;
    // The text goes to every control with the same object name, last first; errors are collected
    // in the status line.
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        if (all[i]->objectName() != name)
            continue;
        QString err;
        if (!m_controls->applyComponentText(all[i], text, &err))
            problems << err;
    }
    if (!problems.isEmpty())
        m_host->setStatusText(problems.join(QStringLiteral("; ")));
    // The window is marked modified even when some controls refused the text.
    m_model.modified = true;
}

void TForm1::N15Click()
{
    // The inspector shows the current control only in edit mode.
    m_host->showInspector();
    if (qobject_cast<QWidget*>(currentComponent.data()) && !m_host->processMode())
        m_host->inspectObject(currentComponent);
}

void TForm1::N17Click()
{
    auto* w = qobject_cast<QWidget*>(currentComponent.data());
    if (m_host->processMode() || !w)
        return;
    // The inspector, the grab and currentComponent let go of the control before it is deleted.
    m_host->inspectObject(nullptr);
    StretchHandle1->DetachControl(w);
    currentComponent = nullptr;
    delete w;
    m_model.modified = true;
}

void TForm1::N18Click()
{
    QObject* c = currentComponent;
    if (m_host->processMode() || !c)
        return;
    // A chart gets the host's chart dialog; other controls the controls layer's special
    // properties.
    if (c->inherits("TChart"))
        m_host->showChartDialog(c);
    else
        m_controls->specialProperties(c);
}

void TForm1::N19Click()
{
    // Does nothing while no handler is installed.
    if (editObjectVariableSlot())
        editObjectVariableSlot()(*this);
}

void TForm1::N13Click()
{
    m_host->showTrendVariables();
}

void TForm1::N20Click()
{
    // Opens the archive of the variable bound by NamePerem; no such property or an empty name does
    // nothing.
    QObject* c = currentComponent;
    if (!c || !hasStringProperty(c, "NamePerem"))
        return;
    const QString name = c->property("NamePerem").toString();
    if (!name.isEmpty())
        m_host->showVariableArchive(name);
}
