#pragma once
#include <ComponentStream.h>
#include <Metafile.h>
#include <Pictures.h>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QPainter;

using TFontCharset = qint32;

// Font of a control as the component text stores it.
class TFont : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Charset", "TFontCharset")
    Q_CLASSINFO("kind.Color", "TColor")
    Q_PROPERTY(TFontCharset Charset READ Charset WRITE setCharset)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(int Height READ Height WRITE setHeight)
    Q_PROPERTY(QString Name READ Name WRITE setName)
    Q_PROPERTY(TFontStyles Style READ Style WRITE setStyle)
public:
    enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    explicit TFont(QObject* parent = nullptr) : QObject(parent) {}
    TFontCharset Charset() const { return m_charset; }
    void setCharset(TFontCharset v) { set(m_charset, v); }
    TColor Color() const { return m_color; }
    void setColor(TColor v) { set(m_color, v); }
    int Height() const { return m_height; }
    void setHeight(int v) { set(m_height, v); }
    // Size in points at 96 pixels per inch, as the class library computes it.
    int Size() const { return -m_height * 72 / 96; }
    void setSize(int points) { setHeight(-(points * 96 + 36) / 72); }
    QString Name() const { return m_name; }
    void setName(const QString& v) { set(m_name, v); }
    TFontStyles Style() const { return m_style; }
    void setStyle(TFontStyles v) { set(m_style, v); }

    QFont toQFont(const QFont& base) const;

signals:
    void changed();

private:
    template <typename T>
    void set(T& field, const T& v)
    {
        if (field == v)
            return;
        field = v;
        emit changed();
    }
    TFontCharset m_charset = 1; // DEFAULT_CHARSET
    TColor m_color = TColor(0xFF000008); // clWindowText
    int m_height = -11;
    QString m_name = QStringLiteral("MS Sans Serif");
    TFontStyles m_style;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TFont::TFontStyles)

// A picture: the graphic's class ("TBitmap", "TJPEGImage", "TMetafile",
// "TIcon", or another name a file brought) and its bytes exactly as they
// came. Nothing is decoded at the picture's own size: a raster picture is
// decoded where it is shown, at the size it is shown and at most
// kvx::kMaxPictureSide on a side; a metafile is drawn there as vectors.
class TPicture : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(QByteArray Data READ Data WRITE setData)
public:
    explicit TPicture(QObject* parent = nullptr) : QObject(parent) {}

    // Streamed form: class name as a length-prefixed string, then the
    // graphic's data (a 32-bit length and the file bytes; an icon without
    // the length). Empty for an empty picture.
    QByteArray Data() const;
    void setData(const QByteArray& data);

    bool isEmpty() const { return m_class.isEmpty(); }
    QString graphicClass() const { return m_class; }
    QByteArray fileBytes() const { return m_bytes; }
    // The picture as an image, decoded (or, for a metafile, drawn) on first
    // use at its own size but never larger than kvx::kMaxPictureSide.
    const QImage& image() const;
    // The picture's own size, as its header gives it; nothing is decoded or
    // drawn at it.
    QSize size() const;
    // A raster picture decoded at its own size, for a conversion that must
    // keep every pixel; not kept. Null when it cannot be decoded so (a
    // metafile, a picture past Qt's image allocation limit).
    QImage decodedAtOwnSize() const;
    // Draws the picture into `target`: a raster picture is decoded at the
    // target's size (never larger than its own, nor than
    // kvx::kMaxPictureSide), a metafile drawn at that size, only the part
    // inside `visible`; the result is kept for the next paint of the same size.
    void draw(QPainter& p, const QRect& target, const QRect& visible) const;
    // The size of the drawing kept by draw() (empty: none).
    QSize shownDrawingSize() const { return m_meta.isNull() ? m_decoded->shown.size() : m_shown.size(); }

    // Picture file kind code: 1 JPEG, 2 metafile, 3 bitmap, 4 icon, 0 other.
    int kindCode() const;
    static QString extensionOfKind(int kind); // ".jpg", ".wmf", ".bmp", ".ico"

    bool loadFromFile(const QString& path);   // class by the file's content
    // A file the engineer chose to be shown: refused (false, the picture as
    // it was, the reason in `error`) when it cannot be read or decoded.
    bool loadShownFile(const QString& path, QString* error = nullptr);
    bool saveToFile(const QString& path) const;
    void setImage(const QImage& image);       // becomes a bitmap
    void setGraphic(const QString& graphicClass, const QByteArray& fileBytes);
    void assign(const TPicture& other);
    void clear();

signals:
    void changed();

private:
    // What was decoded of the bytes. Pictures assigned from one another
    // share it: a two-state picture shown in turn from its on and off
    // pictures decodes each of them once, not at every change.
    struct Decoded {
        QImage image;             // image()
        QImage shown;             // a raster picture as draw() last showed it
        bool undecodable = false; // a raster decode failed: not tried again
    };
    void setBytes(const QString& graphicClass, const QByteArray& fileBytes);
    QString m_class;
    QByteArray m_bytes;
    QSize m_ownSize;             // a raster picture's own size (from its header)
    std::shared_ptr<Decoded> m_decoded = std::make_shared<Decoded>();
    kvx::MetafilePicture m_meta; // a metafile's drawing; null for every other kind
    mutable QImage m_shown;      // the metafile as draw() last showed it
    mutable QRect m_shownTarget, m_shownPart;
};

// A bitmap property (a glyph): streamed as the bitmap file's length and
// bytes. A bitmap file Qt cannot decode is kept as it came; bytes that are
// no bitmap file at all (no "BM") are refused.
class TBitmap : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(QByteArray Data READ Data WRITE setData)
public:
    explicit TBitmap(QObject* parent = nullptr) : QObject(parent) {}
    QByteArray Data() const;
    void setData(const QByteArray& data);
    bool isEmpty() const { return m_bytes.isEmpty(); }
    QByteArray fileBytes() const { return m_bytes; }
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image);   // stored as a 24-bit bitmap
    void assign(const TBitmap& other);
    void clear();
signals:
    void changed();
private:
    QByteArray m_bytes;
    QImage m_image;
};

// A colour of the class library as a Qt colour: system colours from the
// application palette, clNone transparent.
QColor colorToQColor(TColor c);

// Base of every element control: the published properties of a control of
// the class library, the loading flag and the finishing step.
class TControl : public QWidget, public elements::IStreamed {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Cursor", "TCursor")
    Q_CLASSINFO("default.Cursor", "crDefault")
    Q_CLASSINFO("default.Align", "alNone")
    Q_CLASSINFO("default.DragKind", "dkDrag")
    Q_CLASSINFO("default.DragMode", "dmManual")
    Q_CLASSINFO("default.Enabled", "True")
    Q_CLASSINFO("default.ShowHint", "False")
    Q_CLASSINFO("default.Tag", "0")
    Q_CLASSINFO("default.Visible", "True")
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Top READ Top WRITE setTop)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Height READ Height WRITE setHeight)
    Q_PROPERTY(TCursor Cursor READ Cursor WRITE setCursorValue)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(QString HelpKeyword READ HelpKeyword WRITE setHelpKeyword)
    Q_PROPERTY(TAlign Align READ Align WRITE setAlign)
    Q_PROPERTY(TDragKind DragKind READ DragKind WRITE setDragKind)
    Q_PROPERTY(TDragMode DragMode READ DragMode WRITE setDragMode)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledValue)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisibleValue)
public:
    enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
    Q_ENUM(TAlign)
    enum TDragKind { dkDrag, dkDock };
    Q_ENUM(TDragKind)
    enum TDragMode { dmManual, dmAutomatic };
    Q_ENUM(TDragMode)

    explicit TControl(QObject* owner = nullptr);

    int Left() const { return x(); }
    void setLeft(int v) { move(v, y()); }
    int Top() const { return y(); }
    void setTop(int v) { move(x(), v); }
    int Width() const { return width(); }
    void setWidth(int v) { resize(qMax(0, v), height()); }
    int Height() const { return height(); }
    void setHeight(int v) { resize(width(), qMax(0, v)); }
    TCursor Cursor() const { return m_cursor; }
    void setCursorValue(TCursor v);
    QString Hint() const { return m_hint; }
    void setHint(const QString& v) { m_hint = v; setToolTip(m_showHint ? v : QString()); }
    QString HelpKeyword() const { return m_helpKeyword; }
    void setHelpKeyword(const QString& v) { m_helpKeyword = v; }
    TAlign Align() const { return m_align; }
    void setAlign(TAlign v) { m_align = v; }
    TDragKind DragKind() const { return m_dragKind; }
    void setDragKind(TDragKind v) { m_dragKind = v; }
    TDragMode DragMode() const { return m_dragMode; }
    void setDragMode(TDragMode v) { m_dragMode = v; }
    bool Enabled() const { return m_enabled; }
    void setEnabledValue(bool v) { m_enabled = v; setEnabled(v); }
    bool ShowHint() const { return m_showHint; }
    void setShowHint(bool v) { m_showHint = v; setToolTip(v ? m_hint : QString()); }
    int Tag() const { return m_tag; }
    void setTag(int v) { m_tag = v; }
    bool Visible() const { return m_visible; }
    void setVisibleValue(bool v);

    // IStreamed
    bool isLoading() const override { return m_loading; }
    void setLoading(bool loading) override { m_loading = loading; }
    void Loaded() override;

    void BringToFront() { raise(); }

signals:
    // Handlers the scheme window gives to placed controls.
    void Click(QObject* sender);
    void MouseDown(QObject* sender, Qt::MouseButton button, QPoint pos);
    void MouseMove(QObject* sender);
    void ContextPopup(QObject* sender, QPoint pos);
    // A drag of the control within its window ended (edit mode: DragKind
    // dkDock with DragMode dmAutomatic moves the control with the mouse).
    void EndDock(QObject* sender);
    void Change(QObject* sender);   // value change of input controls
    void DoubleClick(QObject* sender);

protected:
    // Edit mode: a press moves the control with the mouse (dkDock with
    // dmAutomatic) instead of operating it.
    bool dragging() const { return m_dragKind == dkDock && m_dragMode == dmAutomatic; }
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // A colour of the class library as a Qt colour (system colours by palette).
    static QColor toQColor(TColor c) { return colorToQColor(c); }
public:
    // A bound control whose variable has no value ("???") or a bad one
    // ("??") shows its last state under a hatch with the state's text.
    // Returns whether it drew (the control is in such a state).
    bool paintValueState(QPainter& p, const QRect& r, const QColor& text) const;
    // In such a state with no number received yet: there is no last state
    // to show under the hatch.
    bool noReadingYet() const;
protected:

private:
    TCursor m_cursor = 0;
    QString m_hint;
    QString m_helpKeyword;
    TAlign m_align = alNone;
    TDragKind m_dragKind = dkDrag;
    TDragMode m_dragMode = dmManual;
    bool m_enabled = true;
    bool m_showHint = false;
    int m_tag = 0;
    bool m_visible = true;
    bool m_loading = false;
    bool m_pressed = false;
    bool m_dragArmed = false, m_dragging = false;
    QPoint m_dragStart, m_dragOrigin;
};

// A control with a caption, a colour and a font.
class TTextControl : public TControl {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("default.Color", "clBtnFace")
    Q_CLASSINFO("default.ParentFont", "True")
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE setParentFont)
public:
    explicit TTextControl(QObject* owner = nullptr);
    QString Caption() const { return m_caption; }
    // A caption or colour set again as it stands repaints nothing: a bound
    // value is set at every change of its variable, its text most often
    // the same.
    void setCaption(const QString& v);
    TColor Color() const { return m_color; }
    void setColor(TColor v);
    TFont* Font() const { return m_font; }
    bool ParentFont() const { return m_parentFont; }
    void setParentFont(bool v) { m_parentFont = v; applyFont(); }
    bool isPropertyStored(const char* name) const override;

protected:
    void applyFont();
    QColor textColour() const;
    virtual void colorChanged() {}

private:
    QString m_caption;
    TColor m_color = TColor(0xFF00000F);
    TFont* m_font;
    bool m_parentFont = true;
};
