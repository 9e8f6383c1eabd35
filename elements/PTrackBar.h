/*
 * Declares the track bar's published properties, their accessors and the geometry helpers shared
 * by the painter and the mouse code. The Q_CLASSINFO "kind" entries tag the colour properties as
 * TColor, and a "default" entry gives TabStop's default. Min, Max, Position, SelStart and SelEnd
 * have out-of-line setters because they keep the range rules. Cosmetic setters go through
 * setField, which repaints only when the value really changes.
 */
#pragma once
#include "TControl.h"

// A self-drawn slider bound to a variable: a flat track, a raised knob, the
// track highlighted up to the knob and a selection band. Mouse, keys and the
// wheel move it; every position change is a change of its value.
class TPTrackBarVs : public TControl {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.ShadowColor", "TColor")
    Q_CLASSINFO("kind.HighlightColor", "TColor")
    Q_CLASSINFO("kind.TrackColor", "TColor")
    Q_CLASSINFO("kind.SelectionColor", "TColor")
    Q_CLASSINFO("kind.PosHighlightColor", "TColor")
    Q_CLASSINFO("default.TabStop", "False")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
    Q_PROPERTY(bool TabStop READ TabStop WRITE setTabStop)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(int PageSize READ PageSize WRITE setPageSize)
    Q_PROPERTY(int LineSize READ LineSize WRITE setLineSize)
    Q_PROPERTY(bool ClickFocus READ ClickFocus WRITE setClickFocus)
    Q_PROPERTY(bool SliderVisible READ SliderVisible WRITE setSliderVisible)
    Q_PROPERTY(TColor ShadowColor READ ShadowColor WRITE setShadowColor)
    Q_PROPERTY(TColor HighlightColor READ HighlightColor WRITE setHighlightColor)
    Q_PROPERTY(TColor TrackColor READ TrackColor WRITE setTrackColor)
    Q_PROPERTY(TColor SelectionColor READ SelectionColor WRITE setSelectionColor)
    Q_PROPERTY(bool PosHighlight READ PosHighlight WRITE setPosHighlight)
    Q_PROPERTY(TColor PosHighlightColor READ PosHighlightColor WRITE setPosHighlightColor)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(int Thickness READ Thickness WRITE setThickness)
    Q_PROPERTY(int Padding READ Padding WRITE setPadding)
    Q_PROPERTY(int FocusPadding READ FocusPadding WRITE setFocusPadding)
    Q_PROPERTY(int SelEnd READ SelEnd WRITE setSelEnd)
    Q_PROPERTY(int SelStart READ SelStart WRITE setSelStart)
    Q_PROPERTY(TTrackOrientation Orientation READ Orientation WRITE setOrientation)
public:
    // A vertical bar puts Min at the bottom and Max at the top; toHorizontal is the default.
    enum TTrackOrientation { toVertical, toHorizontal };
    Q_ENUM(TTrackOrientation)

    explicit TPTrackBarVs(QObject* owner = nullptr);

    // NamePerem is only stored; no code of this class reads it.
    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    bool TabStop() const { return m_tabStop; }
    void setTabStop(bool v);
    TColor Color() const { return m_color; }
    // Color fills the background and the knob, and the track as well while the bar is disabled.
    void setColor(TColor v) { setField(m_color, v); }
    int PageSize() const { return m_pageSize; }
    // PageSize and LineSize are key and wheel step sizes. They are stored unchecked and do not
    // repaint, and a negative size turns the keys' direction around.
    void setPageSize(int v) { m_pageSize = v; }
    int LineSize() const { return m_lineSize; }
    void setLineSize(int v) { m_lineSize = v; }
    bool ClickFocus() const { return m_clickFocus; }
    // When set, a left press also calls setFocus on the bar.
    void setClickFocus(bool v) { m_clickFocus = v; }
    bool SliderVisible() const { return m_sliderVisible; }
    // Hiding the knob still draws the track, highlight and selection.
    void setSliderVisible(bool v) { setField(m_sliderVisible, v); }
    TColor ShadowColor() const { return m_shadowColor; }
    void setShadowColor(TColor v) { setField(m_shadowColor, v); }
    TColor HighlightColor() const { return m_highlightColor; }
    void setHighlightColor(TColor v) { setField(m_highlightColor, v); }
    TColor TrackColor() const { return m_trackColor; }
    void setTrackColor(TColor v) { setField(m_trackColor, v); }
    TColor SelectionColor() const { return m_selectionColor; }
    void setSelectionColor(TColor v) { setField(m_selectionColor, v); }
    bool PosHighlight() const { return m_posHighlight; }
    // Turns the highlight of the track from its start up to the knob on or off.
    void setPosHighlight(bool v) { setField(m_posHighlight, v); }
    TColor PosHighlightColor() const { return m_posHighlightColor; }
    void setPosHighlightColor(TColor v) { setField(m_posHighlightColor, v); }
    // Differences of these int values are taken in 64 bits in scale and valueAt.
    int Min() const { return m_min; }
    void setMin(int v);
    int Max() const { return m_max; }
    void setMax(int v);
    int Position() const { return m_position; }
    void setPosition(int v);
    int Thickness() const { return m_thickness; }
    // Outside loading a thickness under 2 becomes 2; Loaded applies the same floor to a value that
    // was read.
    void setThickness(int v) { setField(m_thickness, isLoading() ? v : qMax(v, 2)); }
    int Padding() const { return m_padding; }
    // Padding is the gap at each end of the track along its length; the usable length is length()
    // minus twice this value.
    void setPadding(int v) { setField(m_padding, isLoading() ? v : qMax(0, v)); }
    int FocusPadding() const { return m_focusPadding; }
    // FocusPadding insets the focus frame from the widget's edges and is never negative after a
    // load.
    void setFocusPadding(int v) { setField(m_focusPadding, isLoading() ? v : qMax(0, v)); }
    int SelEnd() const { return m_selEnd; }
    void setSelEnd(int v);
    int SelStart() const { return m_selStart; }
    void setSelStart(int v);
    TTrackOrientation Orientation() const { return m_orientation; }
    void setOrientation(TTrackOrientation v);

    // Called after a text is read; the range setters rely on it to clamp the values they stored
    // raw.
    void Loaded() override;

    // Geometry, as painted: the pixel of a value along the track, the knob,
    // the track, and the value under a pointer position.
    int pixelOf(int value) const;
    QRect knobRect() const;
    QRect trackRect() const;
    // The track from its start up to the knob; it is invalid at Position == Min.
    QRect highlightRect() const;
    // The band from SelStart to SelEnd; it is invalid when the two are equal.
    QRect selectionRect() const;
    int valueAt(QPoint pos) const;

signals:
    // BeginChange and EndChange bracket a press-drag-release or a held key, and setPosition emits
    // Change for each step in between.
    void BeginChange(QObject* sender);
    void EndChange(QObject* sender);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    // Focus changes repaint only to draw or erase the focus frame.
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void changeEvent(QEvent* e) override;

private:
    template <typename T>
    void setField(T& field, T v)
    {
        if (field == v)
            return;
        field = v;
        update();
    }
    double scale() const;
    // The widget's extent along the track: width when horizontal, height when vertical.
    int length() const { return m_orientation == toHorizontal ? width() : height(); }
    void beginChange();
    void endChange();

    QString m_namePerem;
    bool m_tabStop = false;
    TColor m_color = TColor(0xFF00000F);
    int m_pageSize = 2, m_lineSize = 1;
    bool m_clickFocus = false, m_sliderVisible = true;
    TColor m_shadowColor = TColor(0xFF000010);
    TColor m_highlightColor = TColor(0xFF000014);
    TColor m_trackColor = TColor(0xFF000005);
    TColor m_selectionColor = TColor(0xFF00000D);
    bool m_posHighlight = true;
    TColor m_posHighlightColor = TColor(0xFF000012);
    // The defaults give a 0..10 range with the knob at 0 and an empty selection.
    int m_min = 0, m_max = 10, m_position = 0;
    int m_thickness = 6, m_padding = 10, m_focusPadding = 0;
    int m_selEnd = 0, m_selStart = 0;
    TTrackOrientation m_orientation = toHorizontal;
    // m_dragging is set by a left press and cleared by any release; m_changing makes BeginChange
    // and EndChange come in pairs.
    bool m_dragging = false, m_changing = false;
    // Signed wheel delta that has not yet reached a whole 120-unit notch.
    int m_wheel = 0;
};
