/*
 * Declares the plain controls a scheme can hold, along with the brush and pen objects a shape
 * owns. Each control exposes its settings as Qt properties, with matching defaults given by
 * "default." class info, and setters that store the value and usually repaint. The brush and pen
 * emit changed, which the owning shape connects to its repaint. The bound track and progress bars
 * take Position unclamped while loading and bound it to Min..Max in Loaded; outside loading, every
 * setter clamps at once.
 */
#pragma once
class QScrollBar;
#include "TControl.h"

#include <ElementBinding.h>

#include <QStringList>

class QSlider;

// The plain controls a scheme can hold and the system's own element classes
// built on them. Class names are those the scheme file stores.

class TButton : public TTextControl {
    Q_OBJECT
public:
    explicit TButton(QObject* owner = nullptr);
protected:
    void paintEvent(QPaintEvent*) override;
};

// A caption button (the original kind's glyph is not kept).
class TBitBtn : public TButton {
    Q_OBJECT
public:
    explicit TBitBtn(QObject* owner = nullptr) : TButton(owner) {}
};

// A clock: shows the time of day, renewed every second.
class TRxClock : public TTextControl {
    Q_OBJECT
public:
    explicit TRxClock(QObject* owner = nullptr);
protected:
    void paintEvent(QPaintEvent*) override;
};

// Text drawn from the top edge, optionally wrapped, and over its colour unless Transparent is set.
class TLabel : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.Alignment", "taLeftJustify")
    Q_CLASSINFO("default.AutoSize", "True")
    Q_CLASSINFO("default.Transparent", "False")
    Q_CLASSINFO("default.WordWrap", "False")
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE setWordWrap)
public:
    // The order matters: textAlignment reads 0 as left, 1 as right and 2 as centre.
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    explicit TLabel(QObject* owner = nullptr);
    TAlignment Alignment() const { return m_alignment; }
    void setAlignment(TAlignment v) { m_alignment = v; update(); }
    bool AutoSize() const { return m_autoSize; }
    // Only stores the flag; it neither repaints nor resizes.
    void setAutoSize(bool v) { m_autoSize = v; }
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool v) { m_transparent = v; update(); }
    bool WordWrap() const { return m_wordWrap; }
    void setWordWrap(bool v) { m_wordWrap = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    TAlignment m_alignment = taLeftJustify;
    bool m_autoSize = true;
    bool m_transparent = false;
    bool m_wordWrap = false;
};

// A static text with the window bevel of the class library: with a
// `BevelKind` other than bkNone, one ring for `BevelOuter` and one inside it
// for `BevelInner` (each one pixel, bvSpace an empty one) frame the text.
class TStaticText : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.Alignment", "taLeftJustify")
    Q_CLASSINFO("default.AutoSize", "True")
    Q_CLASSINFO("default.BevelInner", "bvRaised")
    Q_CLASSINFO("default.BevelKind", "bkNone")
    Q_CLASSINFO("default.BevelOuter", "bvLowered")
    Q_CLASSINFO("default.BorderStyle", "sbsNone")
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(TBevelCut BevelInner READ BevelInner WRITE setBevelInner)
    Q_PROPERTY(TBevelKind BevelKind READ BevelKind WRITE setBevelKind)
    Q_PROPERTY(TBevelCut BevelOuter READ BevelOuter WRITE setBevelOuter)
    Q_PROPERTY(TStaticBorderStyle BorderStyle READ BorderStyle WRITE setBorderStyle)
public:
    // The same order as TLabel's, read by the same textAlignment mapping.
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TBevelCut)
    enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };
    Q_ENUM(TBevelKind)
    enum TStaticBorderStyle { sbsNone, sbsSingle, sbsSunken };
    Q_ENUM(TStaticBorderStyle)
    explicit TStaticText(QObject* owner = nullptr);
    TAlignment Alignment() const { return m_alignment; }
    void setAlignment(TAlignment v) { m_alignment = v; update(); }
    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool v) { m_autoSize = v; }
    TBevelCut BevelInner() const { return m_bevelInner; }
    void setBevelInner(TBevelCut v) { m_bevelInner = v; update(); }
    TBevelKind BevelKind() const { return m_bevelKind; }
    void setBevelKind(TBevelKind v) { m_bevelKind = v; update(); }
    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(TBevelCut v) { m_bevelOuter = v; update(); }
    TStaticBorderStyle BorderStyle() const { return m_border; }
    void setBorderStyle(TStaticBorderStyle v) { m_border = v; update(); }
    // Pixels the bevel takes from each edge (0 with bkNone).
    int bevelWidth() const;
protected:
    void paintEvent(QPaintEvent*) override;
    // Filled whole with its colour: unless that is clNone, nothing beneath
    // it is painted when it repaints.
    void colorChanged() override;
    // A text that shows a value: too wide for the box, a caption holding a
    // digit shows the overflow mark instead of a cut number.
    virtual bool showsValue() const { return false; }
private:
    TAlignment m_alignment = taLeftJustify;
    bool m_autoSize = true;
    // These starting values are kept equal to the "default." class info above.
    TBevelCut m_bevelInner = bvRaised;
    TBevelKind m_bevelKind = bkNone;
    TBevelCut m_bevelOuter = bvLowered;
    TStaticBorderStyle m_border = sbsNone;
};

class TSpeedButton : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.AllowAllUp", "False")
    Q_CLASSINFO("default.Down", "False")
    Q_CLASSINFO("default.Flat", "False")
    Q_CLASSINFO("default.GroupIndex", "0")
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE setAllowAllUp)
    Q_PROPERTY(bool Down READ Down WRITE setDown)
    Q_PROPERTY(bool Flat READ Flat WRITE setFlat)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE setGroupIndex)
public:
    explicit TSpeedButton(QObject* owner = nullptr);
    bool AllowAllUp() const { return m_allowAllUp; }
    // AllowAllUp and GroupIndex are only stored; the paint reads only Down and Flat.
    void setAllowAllUp(bool v) { m_allowAllUp = v; }
    bool Down() const { return m_down; }
    // Down draws the button sunken.
    void setDown(bool v) { m_down = v; update(); }
    bool Flat() const { return m_flat; }
    void setFlat(bool v) { m_flat = v; update(); }
    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int v) { m_groupIndex = v; }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    bool m_allowAllUp = false, m_down = false, m_flat = false;
    int m_groupIndex = 0;
};

class TImage : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Center", "False")
    Q_CLASSINFO("default.Proportional", "False")
    Q_CLASSINFO("default.Stretch", "False")
    Q_CLASSINFO("default.Transparent", "False")
    Q_PROPERTY(bool Center READ Center WRITE setCenter)
    Q_PROPERTY(TPicture* Picture READ Picture)
    Q_PROPERTY(bool Proportional READ Proportional WRITE setProportional)
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
public:
    explicit TImage(QObject* owner = nullptr);
    // Center, Proportional and Stretch control how drawPicture places the picture. Transparent
    // repaints, but the paint does not read it.
    bool Center() const { return m_center; }
    void setCenter(bool v) { m_center = v; update(); }
    // The picture object is created in the constructor as the image's child. The property is
    // read-only, so a caller changes the picture's content rather than the pointer.
    TPicture* Picture() const { return m_picture; }
    bool Proportional() const { return m_proportional; }
    void setProportional(bool v) { m_proportional = v; update(); }
    bool Stretch() const { return m_stretch; }
    void setStretch(bool v) { m_stretch = v; update(); }
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool v) { m_transparent = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
    // The picture drawn: `Picture` itself.
    virtual const TPicture& shownPicture() const { return *m_picture; }
private:
    TPicture* m_picture;
    bool m_center = false, m_proportional = false, m_stretch = false, m_transparent = false;
};

// Fill settings of a TShape. Every setter emits changed, even when the value is the same, and the
// shape repaints on it.
class TBrush : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("default.Color", "clWhite")
    Q_CLASSINFO("default.Style", "bsSolid")
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TBrushStyle Style READ Style WRITE setStyle)
public:
    enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
    Q_ENUM(TBrushStyle)
    using QObject::QObject;
    TColor Color() const { return m_color; }
    void setColor(TColor v) { m_color = v; emit changed(); }
    TBrushStyle Style() const { return m_style; }
    void setStyle(TBrushStyle v) { m_style = v; emit changed(); }
signals:
    void changed();
private:
    TColor m_color = 0xFFFFFF;
    TBrushStyle m_style = bsSolid;
};

// Outline settings of a TShape. A width below 1 is painted as 1, and psClear makes the outline
// transparent.
class TPen : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("default.Color", "clBlack")
    Q_CLASSINFO("default.Style", "psSolid")
    Q_CLASSINFO("default.Width", "1")
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TPenStyle Style READ Style WRITE setStyle)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
public:
    enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
    Q_ENUM(TPenStyle)
    using QObject::QObject;
    TColor Color() const { return m_color; }
    void setColor(TColor v) { m_color = v; emit changed(); }
    TPenStyle Style() const { return m_style; }
    void setStyle(TPenStyle v) { m_style = v; emit changed(); }
    int Width() const { return m_width; }
    void setWidth(int v) { m_width = v; emit changed(); }
signals:
    void changed();
private:
    TColor m_color = 0;
    TPenStyle m_style = psSolid;
    int m_width = 1;
};

class TShape : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Shape", "stRectangle")
    Q_PROPERTY(TBrush* Brush READ Brush)
    Q_PROPERTY(TPen* Pen READ Pen)
    Q_PROPERTY(TShapeType Shape READ Shape WRITE setShape)
public:
    // The square kinds (stSquare, stRoundSquare, stCircle) are drawn in the largest centred
    // square; the others fill the inset rectangle.
    enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
    Q_ENUM(TShapeType)
    explicit TShape(QObject* owner = nullptr);
    // Both objects are created in the constructor as the shape's children, and their changed
    // signals repaint it.
    TBrush* Brush() const { return m_brush; }
    TPen* Pen() const { return m_pen; }
    TShapeType Shape() const { return m_shape; }
    void setShape(TShapeType v) { m_shape = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    TBrush* m_brush;
    TPen* m_pen;
    TShapeType m_shape = stRectangle;
};

// Track bar bound to a variable: shows its value as the position; the
// operator's moves are written back (see ElementBinding.h).
class TTrackBarVs : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Max", "10")
    Q_CLASSINFO("default.Min", "0")
    Q_CLASSINFO("default.Orientation", "trHorizontal")
    Q_CLASSINFO("default.Frequency", "1")
    Q_CLASSINFO("default.Position", "0")
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(TTrackBarOrientation Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int Frequency READ Frequency WRITE setFrequency)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
public:
    enum TTrackBarOrientation { trHorizontal, trVertical };
    Q_ENUM(TTrackBarOrientation)
    explicit TTrackBarVs(QObject* owner = nullptr);
    int Max() const { return m_max; }
    // Also lowers Min if it would end up above Max.
    void setMax(int v);
    int Min() const { return m_min; }
    // Also raises Max if Min would end up above it.
    void setMin(int v);
    TTrackBarOrientation Orientation() const { return m_orientation; }
    void setOrientation(TTrackBarOrientation v);
    int Frequency() const { return m_frequency; }
    void setFrequency(int v);
    int Position() const { return m_position; }
    // Clamped to Min..Max; a real change fires Change (also when the system sets it).
    void setPosition(int v);
    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    // Clamps the position held since loading began, then brings the slider into step.
    void Loaded() override;
    // The child slider that the operator moves; setPosition follows its valueChanged.
    QSlider* slider() const { return m_slider; }
protected:
    void resizeEvent(QResizeEvent*) override;
private:
    // Copies every setting into the slider with its signals blocked, then lays out the slider and
    // the overlay.
    void sync();
    QSlider* m_slider;
    QWidget* m_overlay = nullptr; // shows the value state over the slider
    int m_max = 10, m_min = 0, m_frequency = 1, m_position = 0;
    TTrackBarOrientation m_orientation = trHorizontal;
    QString m_namePerem;
};

// Drawn entirely by the widget style, with the value state painted over it; it has no child
// widgets.
class TProgressBarVs : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Max", "100")
    Q_CLASSINFO("default.Min", "0")
    Q_CLASSINFO("default.Orientation", "pbHorizontal")
    Q_CLASSINFO("default.Position", "0")
    Q_CLASSINFO("default.Smooth", "False")
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(TProgressBarOrientation Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(bool Smooth READ Smooth WRITE setSmooth)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
public:
    enum TProgressBarOrientation { pbHorizontal, pbVertical };
    Q_ENUM(TProgressBarOrientation)
    explicit TProgressBarVs(QObject* owner = nullptr);
    int Max() const { return m_max; }
    // Unlike the track bar, Min and Max are not forced into order. The paint uses the larger of
    // the two as the top, and clamp bounds Position the same way.
    void setMax(int v) { m_max = v; if (!isLoading()) clamp(); update(); }
    int Min() const { return m_min; }
    void setMin(int v) { m_min = v; if (!isLoading()) clamp(); update(); }
    TProgressBarOrientation Orientation() const { return m_orientation; }
    void setOrientation(TProgressBarOrientation v) { m_orientation = v; update(); }
    int Position() const { return m_position; }
    // Outside loading, the position is clamped at once: with Min 0 and Max 100, 150 becomes 100.
    // No change signal is emitted.
    void setPosition(int v) { m_position = v; if (!isLoading()) clamp(); update(); }
    bool Smooth() const { return m_smooth; }
    // Stored and repaints, but the paint does not read it.
    void setSmooth(bool v) { m_smooth = v; update(); }
    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    void Loaded() override { clamp(); TControl::Loaded(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    // qMax keeps the bound valid when Min is above Max: with Min 10 and Max 5, any position
    // becomes 10.
    void clamp() { m_position = qBound(m_min, m_position, qMax(m_min, m_max)); }
    int m_max = 100, m_min = 0, m_position = 0;
    TProgressBarOrientation m_orientation = pbHorizontal;
    bool m_smooth = false;
    QString m_namePerem;
};

// Plain picture of a scheme; its picture is kept as a file in "img".
class TImagePic : public TImage {
    Q_OBJECT
public:
    using TImage::TImage;
};

// List of the active alarms; the scheme window draws its items.
class TAlarmListBox : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.ItemHeight", "13")
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
public:
    explicit TAlarmListBox(QObject* owner = nullptr);
    int ItemHeight() const { return m_itemHeight; }
    // Heights below 1 become 1. The new height changes how many items fit, so the scroll bar is
    // recomputed.
    void setItemHeight(int v) { m_itemHeight = qMax(1, v); updateScrollBar(); update(); }
    QStringList Items() const { return m_items; }
    // Replacing the items recomputes the scroll range; the first shown item is the bar's value,
    // clamped to the new range.
    void setItems(const QStringList& v) { m_items = v; updateScrollBar(); update(); }
    // The list scrolls as a list box does: a scroll bar shows when the items
    // are more than the height holds; its value is the first item shown.
    QScrollBar* scrollBar() const { return m_scroll; }
    // The index of the top item drawn, which is 0 whenever the bar is hidden.
    int firstShownItem() const;
    int shownItemCount() const; // whole items that fit
protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;
private:
    // ItemHeight raised to at least the height of one line in the list's font.
    int itemHeight() const;
    void updateScrollBar();
    int m_itemHeight = 13;
    QStringList m_items;
    // Created in the constructor as a child and hidden whenever all the items fit.
    QScrollBar* m_scroll = nullptr;
};

// The system's own element classes built on the controls above.
#include "TStaticTextVs.h"
#include "TimageVS.h"
