/*
 * Wraps graphic data in widget-facing types and gives element controls a common widget base.
 * TPicture keeps a graphic class name and the file's raw bytes; it decodes them lazily into a
 * Decoded cache that copies made by assign share, and draws raster pictures at their shown size
 * and metafiles only over their visible part. TBitmap keeps the bytes and a decoded image together
 * at all times. TControl turns mouse events into Click, drag (EndDock), MouseMove and other
 * signals, and defers visibility while loading. TTextControl adds a caption, a colour and a TFont
 * that falls back to the parent's font until changed outside loading.
 */
#include "TControl.h"

#include <Metafile.h>
#include <TextFile.h>

#include <ValueRules.h>

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QSaveFile>
#include <QtEndian>

// ---- TFont -------------------------------------------------------------------

QFont TFont::toQFont(const QFont& base) const
{
    QFont f(base);
    if (!m_name.isEmpty())
        f.setFamily(m_name);
    // A negative height is a pixel size as it stands; a positive one is scaled by 3/4 with a floor
    // of 1 pixel. For example, -12 gives 12 px, 12 gives 9 px and 1 gives 1 px. Zero keeps the
    // base font's size.
    if (m_height < 0)
        f.setPixelSize(-m_height);
    else if (m_height > 0)
        f.setPixelSize(qMax(1, m_height * 3 / 4));
    f.setBold(m_style.testFlag(fsBold));
    f.setItalic(m_style.testFlag(fsItalic));
    f.setUnderline(m_style.testFlag(fsUnderline));
    f.setStrikeOut(m_style.testFlag(fsStrikeOut));
    return f;
}

// ---- TPicture ----------------------------------------------------------------

namespace {

// Picks the graphic class from the leading bytes alone, whatever the file's extension. An empty
// result makes the callers convert the picture to a bitmap.
QString classByContent(const QByteArray& bytes)
{
    if (bytes.startsWith("BM"))
        return QStringLiteral("TBitmap");
    if (bytes.startsWith("\xFF\xD8"))
        return QStringLiteral("TJPEGImage");
    if (kvx::metafileKind(bytes) != kvx::MetafileKind::None)
        return QStringLiteral("TMetafile");
    if (bytes.startsWith(QByteArray("\0\0\1\0", 4)))
        return QStringLiteral("TIcon");
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("TPngImage");
    return QString();
}

// The bytes of a bitmap file of the image.
QByteArray bitmapFileBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "BMP");
    return bytes;
}

// The picture at most kvx::kMaxPictureSide on a side: a metafile drawn, a
// raster picture decoded; its bytes stay as they came.
QImage decode(const QByteArray& bytes, QString* error = nullptr)
{
    if (kvx::metafileKind(bytes) != kvx::MetafileKind::None)
        return kvx::renderMetafile(bytes, error);
    return kvx::decodeRasterPicture(bytes, QSize(), error);
}

// The file's bytes; false with the reason when it cannot be read. Only a
// regular file is read: a pipe or a device in its place is refused at once.
bool readPictureBytes(const QString& path, QByteArray& bytes, QString* error)
{
    return kvx::readFileBytes(path, bytes, -1, error);
}

// The bytes of a picture in a format the class library has no class for
// (GIF, TIFF and the like): a bitmap file of it at its own size. The
// decoded image is not kept.
QByteArray foreignAsBitmap(const QByteArray& bytes)
{
    // QBuffer::setData makes the buffer hold its own copy of the bytes, so the reader needs no
    // outside storage.
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    r.setDecideFormatFromContent(true);
    const QImage img = r.read();
    return img.isNull() ? QByteArray() : bitmapFileBytes(img);
}

} // namespace

QByteArray TPicture::Data() const
{
    // An empty picture writes no bytes at all, not even a class name.
    if (m_class.isEmpty())
        return QByteArray();
    // Stream layout: one byte with the class name's length, the Latin-1 name (cut to 255 so the
    // length fits in the byte), a 4-byte little-endian byte count (left out for TIcon), then the
    // file bytes. For example, "TBitmap" with 100 bytes gives 1+7+4+100 = 112 bytes.
    QByteArray out;
    const QByteArray cls = m_class.toLatin1().left(255);
    out.append(char(cls.size()));
    out.append(cls);
    if (m_class != QLatin1String("TIcon")) {
        char len[4];
        qToLittleEndian<qint32>(qint32(m_bytes.size()), len);
        out.append(len, 4);
    }
    out.append(m_bytes);
    return out;
}

void TPicture::setData(const QByteArray& data)
{
    if (data.isEmpty()) {
        clear();
        return;
    }
    const int n = quint8(data[0]);
    if (data.size() < 1 + n)
        return; // damaged: the picture stays as it was
    const QString cls = QString::fromLatin1(data.mid(1, n));
    QByteArray rest = data.mid(1 + n);
    // When the count is not negative and fits in what follows, exactly that many bytes are taken
    // and any trailing bytes are dropped.
    if (cls != QLatin1String("TIcon") && rest.size() >= 4) {
        const qint32 len = qFromLittleEndian<qint32>(rest.constData());
        if (len >= 0 && len <= rest.size() - 4)
            rest = rest.mid(4, len);
    }
    setGraphic(cls, rest);
}

// Codes 1 to 4 match extensionOfKind. Any other class, including TPngImage and the empty class,
// gives 0 and so an empty extension.
int TPicture::kindCode() const
{
    if (m_class == QLatin1String("TJPEGImage"))
        return 1;
    if (m_class == QLatin1String("TMetafile"))
        return 2;
    if (m_class == QLatin1String("TBitmap"))
        return 3;
    if (m_class == QLatin1String("TIcon"))
        return 4;
    return 0;
}

QString TPicture::extensionOfKind(int kind)
{
    switch (kind) {
    case 1: return QStringLiteral(".jpg");
    case 2: return QStringLiteral(".wmf");
    case 3: return QStringLiteral(".bmp");
    case 4: return QStringLiteral(".ico");
    default: return QString();
    }
}

bool TPicture::loadFromFile(const QString& path)
{
    QByteArray bytes;
    if (!readPictureBytes(path, bytes, nullptr))
        return false;
    const QString cls = classByContent(bytes);
    if (cls.isEmpty()) {
        const QByteArray bitmap = foreignAsBitmap(bytes);
        if (bitmap.isEmpty())
            return false;
        setGraphic(QStringLiteral("TBitmap"), bitmap);
        return true;
    }
    setGraphic(cls, bytes);
    return true;
}

bool TPicture::loadShownFile(const QString& path, QString* error)
{
    QByteArray bytes;
    QString why;
    if (!readPictureBytes(path, bytes, &why)) {
        if (error)
            *error = why;
        return false;
    }
    // Unlike loadFromFile, this gives the reason for each refusal and test-decodes the picture
    // before anything is kept. On failure the picture is left unchanged.
    QString cls = classByContent(bytes);
    if (cls.isEmpty()) {
        bytes = foreignAsBitmap(bytes);
        if (bytes.isEmpty()) {
            if (error)
                *error = QStringLiteral("формат рисунка не известен");
            return false;
        }
        cls = QStringLiteral("TBitmap");
    }
    // Decoded once, small, to know that it can be shown at all.
    bool shown = false;
    // A 64×64 decode is enough to prove that the bytes can be read, without the cost of decoding
    // at full size.
    if (kvx::metafileKind(bytes) != kvx::MetafileKind::None)
        shown = kvx::MetafilePicture().load(bytes, &why);
    else
        shown = !kvx::decodeRasterPicture(bytes, QSize(64, 64), &why).isNull();
    if (!shown) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("рисунок не декодируется") : why;
        return false;
    }
    setGraphic(cls, bytes);
    return true;
}

bool TPicture::saveToFile(const QString& path) const
{
    if (m_class.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any old file in place. The raw file bytes are written, not the Data stream.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(m_bytes);
    return f.commit();
}

// Resets every cache derived from the old bytes. A new Decoded object is made so that pictures
// that shared the old one through assign keep their own decode. No signal is sent here; each
// caller emits changed itself.
void TPicture::setBytes(const QString& graphicClass, const QByteArray& fileBytes)
{
    m_class = graphicClass;
    m_bytes = fileBytes;
    m_ownSize = QSize();
    m_decoded = std::make_shared<Decoded>();
    m_meta = kvx::MetafilePicture();
    m_shown = QImage();
    m_shownTarget = m_shownPart = QRect();
}

void TPicture::setImage(const QImage& image)
{
    if (image.isNull()) {
        clear();
        return;
    }
    setBytes(QStringLiteral("TBitmap"), bitmapFileBytes(image));
    m_ownSize = image.size();
    // The image is kept as given only when it is no larger than a decode of
    // its bytes would be.
    if (kvx::decodedPictureSize(image.size()) == image.size())
        m_decoded->image = image;
    emit changed();
}

void TPicture::setGraphic(const QString& graphicClass, const QByteArray& fileBytes)
{
    setBytes(graphicClass, fileBytes);
    // A metafile is read now and drawn only where and as large as it is
    // shown; a raster picture is decoded there too. Only its size is read now.
    if (!graphicClass.isEmpty() && kvx::metafileKind(fileBytes) != kvx::MetafileKind::None)
        m_meta.load(fileBytes);
    else if (!graphicClass.isEmpty())
        m_ownSize = kvx::rasterPictureSize(fileBytes);
    emit changed();
}

void TPicture::assign(const TPicture& other)
{
    // setBytes clears the caches first. The other picture's Decoded is then shared, so a decode
    // done by either picture serves both.
    setBytes(other.m_class, other.m_bytes);
    m_ownSize = other.m_ownSize;
    m_decoded = other.m_decoded;
    m_meta = other.m_meta;
    emit changed();
}

void TPicture::clear()
{
    setBytes(QString(), QByteArray());
    emit changed();
}

const QImage& TPicture::image() const
{
    Decoded& d = *m_decoded;
    // undecodable stops a picture that failed once from being decoded again on every call. It
    // stays false when a metafile is loaded, even if rendering gave no image.
    if (d.image.isNull() && !m_class.isEmpty() && !d.undecodable) {
        d.image = decode(m_bytes);
        d.undecodable = d.image.isNull() && m_meta.isNull();
    }
    return d.image;
}

QSize TPicture::size() const
{
    if (!m_meta.isNull())
        return m_meta.size();
    if (m_ownSize.isValid())
        return m_ownSize;
    // This decodes the whole picture into the cache when neither the metafile nor the raster
    // header gave a size.
    return image().size(); // a format that does not tell its size beforehand
}

QImage TPicture::decodedAtOwnSize() const
{
    // Decodes at full size with no side limit and caches nothing, so each call reads the bytes
    // again. It returns a null image for metafiles and for an empty picture.
    if (m_class.isEmpty() || !m_meta.isNull())
        return QImage();
    QBuffer buf;
    buf.setData(m_bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    r.setDecideFormatFromContent(true);
    return r.read();
}

void TPicture::draw(QPainter& p, const QRect& target, const QRect& visible) const
{
    if (m_meta.isNull()) {
        Decoded& d = *m_decoded;
        if (m_class.isEmpty() || d.undecodable || target.isEmpty())
            return;
        // Decoded at the size it is shown. A smaller size is made from what
        // was decoded already; only a larger one decodes the bytes again.
        const QSize wanted = kvx::decodedPictureSize(size(), target.size());
        // The full-size cache is used only when it already matches the wanted size exactly.
        if (!d.image.isNull() && d.image.size() == wanted) {
            p.drawImage(target, d.image);
            return;
        }
        if (d.shown.size() != wanted) {
            // Shrinking an earlier, larger shown image avoids a new decode. Growing always decodes
            // the bytes again, so enlarging never scales up a small image.
            if (!d.shown.isNull() && d.shown.width() >= wanted.width() && d.shown.height() >= wanted.height())
                d.shown = d.shown.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            else
                d.shown = kvx::decodeRasterPicture(m_bytes, wanted);
            if (d.shown.isNull()) {
                // After a failure the picture draws nothing from now on, until new bytes replace
                // the Decoded object.
                d.undecodable = true;
                return;
            }
        }
        p.drawImage(target, d.shown);
        return;
    }
    // Only the part of the target that can be seen is rendered. The white RGB32 image is shifted
    // by the part's top-left so the metafile lands in target coordinates. It is rendered again
    // only when the target or the visible part changes.
    const QRect part = target & visible;
    if (part.isEmpty())
        return;
    if (m_shown.isNull() || target != m_shownTarget || part != m_shownPart) {
        m_shown = QImage(part.size(), QImage::Format_RGB32);
        m_shown.fill(Qt::white);
        QPainter g(&m_shown);
        g.translate(-part.topLeft());
        m_meta.render(g, QRectF(target));
        g.end();
        m_shownTarget = target;
        m_shownPart = part;
    }
    p.drawImage(part.topLeft(), m_shown);
}

// ---- TBitmap -----------------------------------------------------------------

QByteArray TBitmap::Data() const
{
    if (m_bytes.isEmpty())
        return QByteArray();
    // Unlike TPicture's stream, this one has no class name: only a 4-byte little-endian length
    // followed by the bitmap file.
    char len[4];
    qToLittleEndian<qint32>(qint32(m_bytes.size()), len);
    return QByteArray(len, 4) + m_bytes;
}

void TBitmap::setData(const QByteArray& data)
{
    if (data.isEmpty()) {
        clear();
        return;
    }
    if (data.size() < 4)
        return; // damaged: the bitmap stays as it was
    const qint32 len = qFromLittleEndian<qint32>(data.constData());
    if (len < 0 || len > data.size() - 4)
        return;
    // The bytes after the length must begin with "BM". Anything else, like a short or overlong
    // length, leaves the bitmap as it was and sends no signal.
    if (!data.mid(4, 2).startsWith("BM"))
        return; // no bitmap file at all: refused, the bitmap stays as it was
    m_bytes = data.mid(4, len);
    // A bitmap is decoded at once, unlike the lazy decoding of TPicture.
    m_image = decode(m_bytes);
    emit changed();
}

void TBitmap::setImage(const QImage& image)
{
    if (image.isNull()) {
        clear();
        return;
    }
    // Converting to RGB888 drops any alpha channel, and the stored bytes are made from the
    // converted image, so the bytes and m_image always match.
    m_image = image.convertToFormat(QImage::Format_RGB888);
    m_bytes = bitmapFileBytes(m_image);
    emit changed();
}

void TBitmap::assign(const TBitmap& other)
{
    m_bytes = other.m_bytes;
    m_image = other.m_image;
    emit changed();
}

void TBitmap::clear()
{
    m_bytes.clear();
    m_image = QImage();
    emit changed();
}

// ---- TControl ----------------------------------------------------------------

TControl::TControl(QObject* owner)
    : QWidget(qobject_cast<QWidget*>(owner))
{
    // A non-widget owner still owns the control through QObject parenting, but it gives no parent
    // widget, so visibility is not applied to such a control.
    if (owner && !qobject_cast<QWidget*>(owner))
        QObject::setParent(owner);
    // Mouse tracking makes MouseMove arrive with no button held.
    setMouseTracking(true);
}

void TControl::setCursorValue(TCursor v)
{
    // The raw value is kept even when it has no mapping. Unmapped values unset the cursor, so the
    // parent's cursor shows.
    m_cursor = v;
    switch (v) {
    case -21: setCursor(Qt::PointingHandCursor); break;
    case -3: setCursor(Qt::CrossCursor); break;
    case -4: setCursor(Qt::IBeamCursor); break;
    case -11: setCursor(Qt::WaitCursor); break;
    case -22: setCursor(Qt::SizeAllCursor); break;
    case -18: setCursor(Qt::ForbiddenCursor); break;
    case -1: setCursor(Qt::BlankCursor); break;
    default: unsetCursor(); break;
    }
}

void TControl::setVisibleValue(bool v)
{
    m_visible = v;
    // While loading, the value is only remembered, and Loaded applies it once loading ends.
    if (parentWidget() && !m_loading)
        setVisible(v);
}

void TControl::Loaded()
{
    if (parentWidget())
        setVisible(m_visible);
}

void TControl::mousePressEvent(QMouseEvent* e)
{
    m_pressed = e->button() == Qt::LeftButton;
    // A drag is armed only for a left press while dragging() holds. The global start and the
    // current position are kept as the base of the move.
    m_dragArmed = m_pressed && dragging();
    m_dragging = false;
    m_dragStart = e->globalPosition().toPoint();
    m_dragOrigin = pos();
    emit MouseDown(this, e->button(), e->position().toPoint());
}

void TControl::mouseReleaseEvent(QMouseEvent* e)
{
    const bool dragged = m_dragging;
    m_dragArmed = m_dragging = false;
    // A Click needs a left press that was not a drag and a release inside the control. Pressing
    // inside and releasing outside gives nothing.
    const bool click = !dragged && m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    if (dragged)
        emit EndDock(this);
    else if (click)
        emit Click(this);
}

void TControl::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragArmed && (e->buttons() & Qt::LeftButton)) {
        const QPoint delta = e->globalPosition().toPoint() - m_dragStart;
        // The move starts only after the pointer has gone the platform's drag distance (Manhattan
        // length). After that every move follows it, and no MouseMove is sent while dragging.
        if (m_dragging || delta.manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            move(m_dragOrigin + delta);
            return;
        }
    }
    emit MouseMove(this);
}

void TControl::mouseDoubleClickEvent(QMouseEvent*)
{
    emit DoubleClick(this);
}

void TControl::contextMenuEvent(QContextMenuEvent* e)
{
    emit ContextPopup(this, e->pos());
}

QColor colorToQColor(TColor c)
{
    const quint32 u = quint32(c);
    // A value with the top byte all set picks a palette role by its low byte, and unknown low
    // bytes fall back to the button colour.
    if ((u & 0xFF000000u) == 0xFF000000u) {
        const QPalette pal = QApplication::palette();
        switch (u & 0xFF) {
        case 0x05: return pal.color(QPalette::Base);
        case 0x08: case 0x12: return pal.color(QPalette::WindowText);
        case 0x0D: return pal.color(QPalette::Highlight);
        case 0x0E: return pal.color(QPalette::HighlightedText);
        case 0x10: return pal.color(QPalette::Dark);
        case 0x14: return pal.color(QPalette::Light);
        case 0x15: return pal.color(QPalette::Shadow);
        case 0x16: return pal.color(QPalette::Midlight);
        default: return pal.color(QPalette::Button);
        }
    }
    if (u == 0x1FFFFFFFu)
        return QColor(Qt::transparent);
    // Otherwise the low byte is red, the next green and the third blue. For example, 0x0000FF is
    // pure red and 0xFF0000 is pure blue.
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

bool TControl::paintValueState(QPainter& p, const QRect& r, const QColor& text) const
{
    // A non-empty value state is painted instead of the value, as grey diagonal hatching with the
    // state text centred. True tells the caller that painting was done.
    const QString state = property(elements::kValueStateProperty).toString();
    if (state.isEmpty())
        return false;
    p.fillRect(r, QBrush(QColor(128, 128, 128), Qt::BDiagPattern));
    p.setPen(text);
    p.drawText(r, Qt::AlignCenter, state);
    return true;
}

bool TControl::noReadingYet() const
{
    // True while a state text is set and the read flag has not yet been raised.
    return !property(elements::kValueStateProperty).toString().isEmpty()
        && !property(elements::kReadProperty).toBool();
}

// ---- TTextControl ------------------------------------------------------------

TTextControl::TTextControl(QObject* owner)
    : TControl(owner), m_font(new TFont(this))
{
    // A font change outside loading makes the control's own font win over the parent's. During
    // loading the flag is left as the stream set it.
    connect(m_font, &TFont::changed, this, [this] {
        if (!isLoading())
            m_parentFont = false;
        applyFont();
    });
}

void TTextControl::setCaption(const QString& v)
{
    // Equal values return early, so no repaint is asked for.
    if (v == m_caption)
        return;
    m_caption = v;
    update();
}

void TTextControl::setColor(TColor v)
{
    if (v == m_color)
        return;
    m_color = v;
    colorChanged();
    update();
}

bool TTextControl::isPropertyStored(const char* name) const
{
    // The font is stored only when the control has its own font; a font taken from the parent is
    // not written.
    if (qstrcmp(name, "Font") == 0)
        return !m_parentFont;
    return true;
}

void TTextControl::applyFont()
{
    // With the parent's font, an empty QFont is set, which Qt resolves from the parent widget.
    // Otherwise the TFont is laid over a default QFont.
    if (m_parentFont)
        setFont(QFont());
    else
        setFont(m_font->toQFont(QFont()));
    update();
}

QColor TTextControl::textColour() const
{
    return toQColor(m_font->Color());
}
