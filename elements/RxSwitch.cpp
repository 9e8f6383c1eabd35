/*
 * Implements a two-state switch that draws one of two glyph bitmaps, greyed when disabled, with an
 * optional caption beside it. Each glyph starts as a built-in image read from the Qt resource
 * file. A later change to a glyph sets that glyph's bit in a two-bit mask, and emptying a glyph
 * clears the bit and restores the built-in image. Data saves that mask, and isPropertyStored
 * reports GlyphOff and GlyphOn as stored only when their bits are set. Left clicks and the toggle
 * key flip StateOn, which repaints and emits On or Off.
 */
#include "RxSwitch.h"

#include <ValueRules.h>

#include <QBitmap>
#include <QFile>
#include <QtEndian>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this file-level helper.
static void initGlyphResources()
{
    Q_INIT_RESOURCE(glyphs);
}

namespace {

// Index 0 is the off glyph and index 1 the on glyph, the same as m_glyphs and the bits of
// m_custom.
const char* const kGlyphResource[2] = {":/glyphs/SWITCH_OFF", ":/glyphs/SWITCH_ON"};

// The greyed look of a glyph for a disabled switch.
QImage greyed(const QImage& src)
{
    QImage g = src.convertToFormat(QImage::Format_RGB32);
    // The bottom-left pixel counts as the transparent colour and keeps its value, so paintEvent's
    // mask, which reads the same pixel, still cuts it out after greying. A null image has no
    // pixels, so 0 is used and the loops do nothing.
    const QRgb transparent = g.isNull() ? 0 : g.pixel(0, g.height() - 1);
    for (int y = 0; y < g.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(g.scanLine(y));
        for (int x = 0; x < g.width(); ++x) {
            if (row[x] == transparent)
                continue;
            // Other pixels are lightened to grey: black becomes 128 and white 128 + 127 = 255.
            const int v = 128 + qGray(row[x]) / 2;
            row[x] = qRgb(v, v, v);
        }
    }
    return g;
}

} // namespace

TRxSwitch::TRxSwitch(QObject* owner) : TTextControl(owner)
{
    initGlyphResources();
    // Each default glyph is loaded before its changed signal is connected, so the first load
    // cannot mark it custom.
    for (int i = 0; i < 2; ++i) {
        m_glyphs[i] = new TBitmap(this);
        loadDefaultGlyph(i);
        connect(m_glyphs[i], &TBitmap::changed, this, [this, i] { glyphChanged(i); });
    }
    setColor(TColor(0xFF000005));
    setTabStop(true);
    resize(50, 60);
}

void TRxSwitch::loadDefaultGlyph(int i)
{
    QFile f(QString::fromLatin1(kGlyphResource[i]));
    // The flag keeps glyphChanged from taking the built-in image for a user glyph when
    // loadDefaultGlyph runs after the connect.
    m_settingDefault = true;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        // The resource bytes go to setData preceded by their count as a little-endian 32-bit
        // integer. If the resource cannot be opened, the glyph keeps what it held.
        QByteArray data(4, '\0');
        qToLittleEndian<qint32>(qint32(bytes.size()), data.data());
        m_glyphs[i]->setData(data + bytes);
    }
    m_settingDefault = false;
}

void TRxSwitch::glyphChanged(int i)
{
    if (m_settingDefault)
        return;
    // An empty glyph clears its bit and reloads the built-in image; any other change sets the bit.
    // A new on glyph makes m_custom 2, or 3 if the off glyph is custom too.
    if (m_glyphs[i]->isEmpty()) {
        // Nothing given: the glyph of our own again.
        m_custom &= ~(1 << i);
        loadDefaultGlyph(i);
    } else {
        m_custom |= 1 << i;
    }
    update();
}

QByteArray TRxSwitch::Data() const
{
    // Only the mask is saved, as one byte, and nothing at all when both glyphs are built-in.
    return m_custom ? QByteArray(1, char(m_custom)) : QByteArray();
}

void TRxSwitch::setData(const QByteArray& v)
{
    // Only the low two bits are kept and an empty value means no custom glyphs; the glyph images
    // are left untouched.
    m_custom = v.isEmpty() ? 0 : quint8(v[0]) & 3;
}

bool TRxSwitch::isPropertyStored(const char* name) const
{
    // A glyph property counts as stored only when its bit is set, so built-in images are not
    // reported as stored; other names go to the base class.
    if (qstrcmp(name, "GlyphOff") == 0)
        return m_custom & 1;
    if (qstrcmp(name, "GlyphOn") == 0)
        return m_custom & 2;
    return TTextControl::isPropertyStored(name);
}

void TRxSwitch::setStateOn(bool v)
{
    if (v == m_stateOn)
        return;
    m_stateOn = v;
    update();
    if (v)
        emit On(this);
    else
        emit Off(this);
}

void TRxSwitch::setTabStop(bool v)
{
    m_tabStop = v;
    setFocusPolicy(v ? Qt::StrongFocus : Qt::NoFocus);
}

QImage TRxSwitch::shownGlyph() const
{
    const QImage& g = m_glyphs[m_stateOn ? 1 : 0]->image();
    // A disabled switch shows a greyed copy, made anew on each paint.
    return isEnabled() ? g : greyed(g);
}

QRect TRxSwitch::glyphRect() const
{
    // The glyph sits on the side away from the caption and is centred across. With tpLeft, a 50x60
    // widget and a 20x20 glyph, it lands at x 30, y 20; with tpNone it is centred both ways.
    const QImage g = m_glyphs[m_stateOn ? 1 : 0]->image();
    const int W = g.width(), H = g.height();
    const QRect r = rect();
    switch (m_textPosition) {
    case tpLeft: return QRect(r.width() - W, (r.height() - H) / 2, W, H);
    case tpRight: return QRect(0, (r.height() - H) / 2, W, H);
    case tpAbove: return QRect((r.width() - W) / 2, r.height() - H, W, H);
    case tpBelow: return QRect((r.width() - W) / 2, 0, W, H);
    case tpNone: break;
    }
    return QRect((r.width() - W) / 2, (r.height() - H) / 2, W, H);
}

void TRxSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole widget is filled first, so whatever the glyph and caption leave uncovered shows
    // Color.
    p.fillRect(rect(), toQColor(Color()));
    const QImage glyph = shownGlyph();
    const QRect gr = glyphRect();
    if (!glyph.isNull()) {
        // The glyph's transparent colour (its bottom-left pixel) shows the background.
        QPixmap pm = QPixmap::fromImage(glyph);
        pm.setMask(QBitmap::fromImage(
            glyph.createMaskFromColor(glyph.pixel(0, glyph.height() - 1), Qt::MaskInColor)));
        p.drawPixmap(gr.topLeft(), pm);
    }
    // No value or a bad one: the glyph is hatched and the state written on it.
    paintValueState(p, gr, Qt::red);
    // The focus frame needs focus, ShowFocus and TabStop together, and it sits one pixel outside
    // the glyph.
    if (hasFocus() && m_showFocus && m_tabStop) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = gr.adjusted(-1, -1, 1, 1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
    if (m_textPosition == tpNone)
        return;
    // The caption gets the part of the widget on its side of the glyph, cut to one font line high
    // and centred vertically.
    QRect text = rect();
    switch (m_textPosition) {
    case tpLeft: text.setRight(text.right() - gr.width()); break;
    case tpRight: text.setLeft(text.left() + gr.width()); break;
    case tpAbove: text.setBottom(text.bottom() - gr.height()); break;
    case tpBelow: text.setTop(text.top() + gr.height()); break;
    case tpNone: break;
    }
    const int line = fontMetrics().height();
    text = QRect(text.left(), text.top() + (text.height() - line) / 2, text.width(), line);
    p.setPen(textColour());
    p.drawText(text, Qt::AlignCenter | Qt::TextExpandTabs, Caption());
}

void TRxSwitch::mousePressEvent(QMouseEvent* e)
{
    // The base handler sees every button; only a left press toggles the switch.
    TTextControl::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    // Focus is taken only when TabStop has given the switch a focus policy.
    if (m_tabStop && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    setStateOn(!m_stateOn);
}

int TRxSwitch::shortCutOf(const QKeyEvent* e)
{
    const int k = e->key();
    int code = 0;
    // Qt codes for letters and digits equal their ASCII codes. F1..F24 map upward from 0x70, so F5
    // gives 0x74.
    if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9))
        code = k; // the same codes
    else if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        code = 0x70 + (k - Qt::Key_F1);
    else {
        switch (k) {
        case Qt::Key_Space: code = 0x20; break;
        case Qt::Key_Return: case Qt::Key_Enter: code = 0x0D; break;
        case Qt::Key_Tab: code = 0x09; break;
        case Qt::Key_Backspace: code = 0x08; break;
        case Qt::Key_Escape: code = 0x1B; break;
        case Qt::Key_Insert: code = 0x2D; break;
        case Qt::Key_Delete: code = 0x2E; break;
        default: return 0;
        }
    }
    // Modifier bits are ORed above the key code, so Ctrl+S gives 0x4053.
    const Qt::KeyboardModifiers m = e->modifiers();
    if (m & Qt::ShiftModifier)
        code |= 0x2000;
    if (m & Qt::ControlModifier)
        code |= 0x4000;
    if (m & Qt::AltModifier)
        code |= 0x8000;
    return code;
}

void TRxSwitch::keyPressEvent(QKeyEvent* e)
{
    const int sc = shortCutOf(e);
    // Only the low 16 bits of ToggleKey are compared, and keys without a code never match. The
    // default 32 matches an unmodified Space.
    if (sc != 0 && sc == (m_toggleKey & 0xFFFF)) {
        setStateOn(!m_stateOn);
        e->accept();
        return;
    }
    // A key that does not match goes to the base class.
    TTextControl::keyPressEvent(e);
}
