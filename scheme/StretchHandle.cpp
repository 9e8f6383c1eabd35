#include "StretchHandle.h"

#include <QEvent>
#include <QPainter>

TStretchHandle::TStretchHandle(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("StretchHandle1"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    window->installEventFilter(this);
    hide();
}

void TStretchHandle::Attach(QObject* control)
{
    if (!control || m_controls.contains(control))
        return;
    m_controls.append(control);
    control->installEventFilter(this);
    connect(control, &QObject::destroyed, this, [this] { refresh(); });
    refresh();
}

void TStretchHandle::Detach()
{
    for (const QPointer<QObject>& c : std::as_const(m_controls))
        if (c) {
            c->removeEventFilter(this);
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
    m_controls.removeAll(QPointer<QObject>(control));
    refresh();
}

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
        any = any || (w && w->isVisible() && w->parentWidget() == parentWidget());
    }
    if (!any) {
        hide();
        return;
    }
    setGeometry(parentWidget()->rect());
    raise();
    show();
    update();
}

bool TStretchHandle::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        if (watched == parentWidget() ? e->type() == QEvent::Resize : true)
            refresh();
        break;
    default:
        break;
    }
    return false;
}

void TStretchHandle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int s = kSquare;
    for (const QPointer<QObject>& c : std::as_const(m_controls)) {
        auto* w = qobject_cast<QWidget*>(c.data());
        if (!w || !w->isVisible() || w->parentWidget() != parentWidget())
            continue;
        // Squares just outside the control's frame: four corners and the
        // middle of each side.
        const QRect r = w->geometry().adjusted(-s, -s, s, s);
        const int xs[3] = {r.left(), r.center().x() - s / 2, r.right() - s + 1};
        const int ys[3] = {r.top(), r.center().y() - s / 2, r.bottom() - s + 1};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i != 1 || j != 1)
                    p.fillRect(xs[i], ys[j], s, s, Qt::black);
    }
}
