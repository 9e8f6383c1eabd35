#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

// The grab handles of a scheme window in edit mode: the placed controls
// attached to them are the selection (copy acts on it), and each one is
// marked by eight small black squares around its frame. Dragging a square
// resizes every attached control by the same amount, the dragged edge
// snapped to the window's grid; everywhere but on the squares the mouse
// goes through to the controls and the drawing below.
class TStretchHandle : public QWidget {
    Q_OBJECT
public:
    explicit TStretchHandle(QWidget* window);

    void Attach(QObject* control);
    void Detach();                        // every control; the handles hide
    void DetachControl(QObject* control); // one control, say before it is deleted
    int AttachedCount() const;
    QObject* AttachedControl(int index) const;
    // The attached controls still alive, in attachment order.
    QList<QObject*> controls() const;

    static constexpr int kSquare = 5; // side of a handle square in pixels
    static constexpr int kMinSide = 4; // a control is never resized below this

    // The grid step in pixels the dragged edge snaps to (1 or less: none).
    std::function<int()> gridStep;

signals:
    void controlsResized(); // after a drag of a handle changed a size

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // The squares of one control: index 0..7, corners and side middles.
    struct Square {
        QWidget* control;
        int index;
        QRect rect;
    };
    QList<Square> squares() const;
    const Square* squareAt(QPoint p, QList<Square>& all) const;
    void refresh();
    QList<QPointer<QObject>> m_controls;
    // The drag in progress.
    QPointer<QWidget> m_grabbed;
    int m_edges = 0; // Left 1, Right 2, Top 4, Bottom 8
    QPoint m_pressAt;
    QList<QPair<QPointer<QWidget>, QRect>> m_startGeometry;
    bool m_changed = false;
};
