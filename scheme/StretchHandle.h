#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

// The grab handles of a scheme window in edit mode: the placed controls
// attached to them are the selection (copy acts on it), and each one is
// marked by eight small black squares around its frame. The handles lie over
// the window's controls and let every mouse event through to them.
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

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void refresh();
    QList<QPointer<QObject>> m_controls;
};
