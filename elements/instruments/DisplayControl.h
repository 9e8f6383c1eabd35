#pragma once
#include "InstrumentControls.h"
#include "ValueBox.h"

#include <QPolygon>

// What the display instruments (value indicator, bars, thermometer, tank,
// meters) share beyond the analog base: the bound variable's name, the
// automatic size, the update lock taken at creation and released once by the
// finishing step, and the minimum size, which is applied outside painting.
class TAbDisplayControl : public TAbAnalogGControl {
    Q_OBJECT
    Q_CLASSINFO("kind.DragCursor", "TCursor")
    Q_CLASSINFO("default.DragCursor", "crDrag")
    Q_PROPERTY(TCursor DragCursor READ DragCursor WRITE SetDragCursor)
public:
    // How the minimum size is applied: with AutoSize on the control takes it
    // exactly; off, it grows to it (GrowWhenOff) or keeps its size.
    enum class SizeRule { GrowWhenOff, OnlyWhenOn };

    TAbDisplayControl(QObject* owner, bool creationLock, SizeRule rule);

    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }
    bool AutoSize() const { return m_autoSize; }
    // The cursor of a drag from this control (kept for the scheme file).
    TCursor DragCursor() const { return m_dragCursor; }
    void SetDragCursor(TCursor v) { m_dragCursor = v; }
    virtual void SetAutoSize(bool v);

    void Loaded() override;
    void ParamChange() override;

    // The size the content needs (width and height 0: none).
    virtual QSize MinimumSize() { return {}; }
    // Takes the minimum size by the rule; runs before every paint that
    // follows a change and when the control is shown.
    void ApplyMinimumSize();

protected:
    // Changes of a settings object or font run ParamChange once the control
    // is loaded (the finishing step wires them).
    void watch(QObject* settings);
    // The face colour and the value state look over `r` (a missing or bad
    // value: the last state under the mark); true when it drew the look.
    bool paintState(QPainter& p, const instruments::TRect& r, TColor textColor) const;
    // Black or white, whichever reads better on `background`.
    static TColor contrastTo(TColor background);
    // The bar of `bar` at the position, in the sector colour when the bar
    // asks for it and a sector is active, with the value look over it.
    void paintBar(QPainter& p, TBarSettings& bar) const;
    // The marker of the lowest or highest value, when visible: in its colour,
    // or the colour of the sector it lies in when the markers take those.
    void paintMarker(QPainter& p, const QPolygon& shape, bool maximum) const;
    QFont qfont(const TFont* f) const { return f->toQFont(QFont()); }
    void scheduleMinimumSize();
    bool event(QEvent* e) override;

    bool m_autoSize = true;

private:
    QString m_namePerem;
    TCursor m_dragCursor = -12; // crDrag
    SizeRule m_rule;
    bool m_creationLock;
    bool m_wiredSettings = false;
    bool m_sizePending = false;
    QList<QObject*> m_watched;
};

// A display instrument with the caption stack and the value box: its caption
// font (the base's Font), the value font (the unit font of the meters without
// a value box) and the inner, outer and value-box bevels.
class TAbCaptionedDisplay : public TAbDisplayControl {
    Q_OBJECT
public:
    TAbCaptionedDisplay(QObject* owner, bool creationLock, SizeRule rule);

    TFont* FontValue() const { return m_fontValue; }
    void SetFontValue(TFont* f);
    TAbSBevel* BevelInner() const { return m_bevelInner; }
    TAbSBevel* BevelOuter() const { return m_bevelOuter; }
    TAbSBevel* BevelValue() const { return m_bevelValue; }

    // Where the value text goes, as laid out by the last paint (empty
    // without a value box).
    instruments::TRect ValueRect;

protected:
    // Total bevel widths (the bevel's TotalWidth).
    int outerWidth() const { return m_bevelOuter->TotalWidth(); }
    int innerWidth() const { return m_bevelInner->TotalWidth(); }
    int valueWidth() const { return m_bevelValue->TotalWidth(); }
    // Measures names, sizing text and unit into `metrics`.
    void measureTexts(bool withUnit);
    // The caption stack into r: the outer bevel when `outer`, then the names.
    void drawCaptions(QPainter& p, instruments::TRect& r, bool outer, bool name1, bool name2);
    // The value box at the top of r with the given margin, the unit beside
    // it in `unitColor` when `unit`; sets ValueRect and returns the box.
    instruments::TRect drawValueBox(QPainter& p, const instruments::TRect& r, int margin, bool unit, TColor unitColor);
    // The value text in ValueRect, with the missing or bad value look over it.
    void drawValueText(QPainter& p);

    instruments::CaptionMetrics metrics;

private:
    TFont* m_fontValue;
    TAbSBevel *m_bevelInner, *m_bevelOuter, *m_bevelValue;
};
