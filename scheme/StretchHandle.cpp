/*
 * Draws grab squares for resizing placed controls, as a transparent overlay that covers its parent
 * window. It draws eight black squares around each attached control that is visible and shares the
 * overlay's parent; a mask limits mouse input to those squares. `refresh` recomputes the geometry,
 * mask and visibility. It runs on attach and detach, when a control is destroyed, and through the
 * event filter when a control moves, resizes, shows, hides or changes parent, or when the parent
 * window resizes. A left press on a square records the start geometry of every attached control.
 * Each move recomputes all rectangles from those start geometries, so rounding never accumulates.
 * The release emits `controlsResized` only when some geometry really changed.
 */
#include "StretchHandle.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <cmath>

namespace {

// Bit flags. A square's `index` holds the OR of the edges it moves, not a running number.
enum Edge { Left = 1, Right = 2, Top = 4, Bottom = 8 };

// The edges a square moves, by its place: columns left, middle, right and
// rows top, middle, bottom.
int edgesOf(int column, int row)
{
    // Example: column 0, row 2 gives Left|Bottom = 9; the middle column in row 0 gives Top alone.
    return (column == 0 ? Left : column == 2 ? Right : 0) | (row == 0 ? Top : row == 2 ? Bottom : 0);
}

Qt::CursorShape cursorOf(int edges)
{
    switch (edges) {
    case Left | Top:
    case Right | Bottom: return Qt::SizeFDiagCursor;
    case Right | Top:
    case Left | Bottom: return Qt::SizeBDiagCursor;
    case Left:
    case Right: return Qt::SizeHorCursor;
    // Covers Top and Bottom alone. The centre square, with no edges, is never created.
    default: return Qt::SizeVerCursor;
    }
}

int snap(int v, int grid)
{
    if (grid <= 1)
        return v;
    // Rounds to the nearest multiple of the grid. Example: grid 5, v 13 → 2.6 → 3 → 15; v 12 → 2.4
    // → 2 → 10.
    return int(std::lround(double(v) / grid)) * grid;
}

} // namespace

TStretchHandle::TStretchHandle(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("StretchHandle1"));
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    // Nothing but the painted squares covers the window beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // Watches the parent window so that the overlay follows its size.
    window->installEventFilter(this);
    // Stays hidden until `refresh` finds a control to mark.
    hide();
}

void TStretchHandle::Attach(QObject* control)
{
    // A second Attach of the same control does nothing, so the filter and the connection are
    // installed only once.
    if (!control || m_controls.contains(control))
        return;
    m_controls.append(control);
    control->installEventFilter(this);
    // A destroyed control drops out through its QPointer. The refresh then redraws, or hides, the
    // squares without it.
    connect(control, &QObject::destroyed, this, [this] { refresh(); });
    refresh();
}

void TStretchHandle::Detach()
{
    for (const QPointer<QObject>& c : std::as_const(m_controls))
        if (c) {
            c->removeEventFilter(this);
            // Removes every connection from the control to this handle, the `destroyed` one
            // included.
            disconnect(c, nullptr, this, nullptr);
        }
    m_controls.clear();
    refresh();
}

void TStretchHandle::DetachControl(QObject* control)
{
    if (!control)
        return;
    control->removeEventFilter(this);
    disconnect(control, nullptr, this, nullptr);
    // Compares by pointer, so every entry for the control goes.
    m_controls.removeAll(QPointer<QObject>(control));
    refresh();
}

// Counts only living controls, so indexes match `controls()`. `value` gives nullptr for an index
// out of range.
int TStretchHandle::AttachedCount() const { return int(controls().size()); }

QObject* TStretchHandle::AttachedControl(int index) const { return controls().value(index); }

QList<QObject*> TStretchHandle::controls() const
{
    QList<QObject*> out;
    for (const QPointer<QObject>& c : m_controls)
        if (c)
            out << c.data();
    return out;
}

void TStretchHandle::refresh()
{
    bool any = false;
    for (const QPointer<QObject>& c : std::as_const(m_controls)) {
        auto* w = qobject_cast<QWidget*>(c.data());
        // Controls that are hidden or have another parent stay attached but get no squares; when
        // none is left, the overlay hides.
        any = any || (w && w->isVisible() && w->parentWidget() == parentWidget());
    }
    if (!any) {
        hide();
        return;
    }
    // Covers the whole parent, so squares can lie just outside any control's frame.
    setGeometry(parentWidget()->rect());
    // Only the squares take the mouse.
    QRegion region;
    for (const Square& q : squares())
        region += q.rect;
    // Outside the mask, mouse events go to the widgets and the drawing beneath.
    setMask(region);
    // Keeps the squares above controls raised or placed later.
    raise();
    show();
    update();
}

QList<TStretchHandle::Square> TStretchHandle::squares() const
{
    QList<Square> out;
    const int s = kSquare;
    for (const QPointer<QObject>& c : m_controls) {
        auto* w = qobject_cast<QWidget*>(c.data());
        if (!w || !w->isVisible() || w->parentWidget() != parentWidget())
            continue;
        // Just outside the control's frame: four corners and the middle of each side.
        const QRect r = w->geometry().adjusted(-s, -s, s, s);
        const int xs[3] = {r.left(), r.center().x() - s / 2, r.right() - s + 1};
        const int ys[3] = {r.top(), r.center().y() - s / 2, r.bottom() - s + 1};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i != 1 || j != 1)
                    out.append({w, edgesOf(i, j), QRect(xs[i], ys[j], s, s)});
    }
    return out;
}

const TStretchHandle::Square* TStretchHandle::squareAt(QPoint p, QList<Square>& all) const
{
    all = squares();
    // Searched from the end, so where squares overlap, the square of the later-attached control
    // wins; each square is matched with one pixel to spare. The result points into `all`, which
    // the caller must keep alive.
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        if (all[i].rect.adjusted(-1, -1, 1, 1).contains(p))
            return &all[i];
    return nullptr;
}

void TStretchHandle::mousePressEvent(QMouseEvent* e)
{
    QList<Square> all;
    // A right press or a miss is ignored, so it goes on to the parent.
    const Square* q = e->button() == Qt::LeftButton ? squareAt(e->position().toPoint(), all) : nullptr;
    if (!q) {
        e->ignore();
        return;
    }
    m_grabbed = q->control;
    m_edges = q->index;
    m_pressAt = e->position().toPoint();
    m_changed = false;
    // Geometries are recorded for every attached control, not only the grabbed one; each move
    // starts from these.
    m_startGeometry.clear();
    for (QObject* c : controls())
        if (auto* w = qobject_cast<QWidget*>(c))
            m_startGeometry.append({w, w->geometry()});
    e->accept();
}

void TStretchHandle::mouseMoveEvent(QMouseEvent* e)
{
    // Without a drag, a move only sets the cursor for the square under it.
    if (!m_grabbed || !(e->buttons() & Qt::LeftButton)) {
        QList<Square> all;
        const Square* q = squareAt(e->position().toPoint(), all);
        setCursor(q ? cursorOf(q->index) : Qt::ArrowCursor);
        return;
    }
    QRect grabbedStart;
    for (const auto& [w, g] : std::as_const(m_startGeometry))
        if (w == m_grabbed)
            grabbedStart = g;
    const QPoint d = e->position().toPoint() - m_pressAt;
    // With no grid function, the step is 1 and `snap` leaves values as they are.
    const int grid = gridStep ? gridStep() : 1;
    // The grabbed control's dragged edges land on the grid; every other
    // control moves its edges by the same amount.
    int dl = 0, dr = 0, dt = 0, db = 0;
    if (m_edges & Left)
        dl = snap(grabbedStart.left() + d.x(), grid) - grabbedStart.left();
    // Right and bottom use the exclusive edge. Example: grid 10, right() 99 (edge 100), drag 13 →
    // snap(113) = 110 → dr 10. Every control's right edge then moves 10.
    if (m_edges & Right)
        dr = snap(grabbedStart.right() + 1 + d.x(), grid) - (grabbedStart.right() + 1);
    if (m_edges & Top)
        dt = snap(grabbedStart.top() + d.y(), grid) - grabbedStart.top();
    if (m_edges & Bottom)
        db = snap(grabbedStart.bottom() + 1 + d.y(), grid) - (grabbedStart.bottom() + 1);
    for (const auto& [w, g] : std::as_const(m_startGeometry)) {
        if (!w)
            continue;
        int left = g.left() + dl, right = g.right() + 1 + dr, top = g.top() + dt, bottom = g.bottom() + 1 + db;
        // Below the minimum, the dragged side is pulled back. Example: Right dragged, left 50,
        // right 52 → right 54. With Left dragged, left becomes right − 4.
        if (right - left < kMinSide) {
            if (m_edges & Left)
                left = right - kMinSide;
            else
                right = left + kMinSide;
        }
        if (bottom - top < kMinSide) {
            if (m_edges & Top)
                top = bottom - kMinSide;
            else
                bottom = top + kMinSide;
        }
        // Converts back to QRect's inclusive corners.
        const QRect r(QPoint(left, top), QPoint(right - 1, bottom - 1));
        // Only real changes are applied, so a drag that snaps back to the start emits nothing.
        if (r != w->geometry()) {
            w->setGeometry(r);
            m_changed = true;
        }
    }
    e->accept();
}

void TStretchHandle::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_grabbed) {
        e->ignore();
        return;
    }
    m_grabbed = nullptr;
    m_startGeometry.clear();
    // Re-fits the squares and mask to the final sizes.
    refresh();
    if (m_changed)
        emit controlsResized();
    m_changed = false;
    e->accept();
}

bool TStretchHandle::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // For the parent window only a resize matters. For attached controls any of these events
        // redraws the squares.
        if (watched == parentWidget() ? e->type() == QEvent::Resize : true)
            refresh();
        break;
    default:
        break;
    }
    // Never consumes the event; the watched objects still get it.
    return false;
}

void TStretchHandle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Paints from the same list the mask was built from, so squares and clickable areas match.
    for (const Square& q : squares())
        p.fillRect(q.rect, Qt::black);
}
