#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>

class QPainter;
class QRectF;
class QSvgRenderer;

// Windows metafiles (WMF, with or without the placeable header, and EMF)
// drawn into images: libwmf and libemf2svg turn them into SVG, Qt SVG draws
// that. The metafile's own bytes are never changed; callers keep them as
// they came and write them back unchanged.
namespace kvx {

enum class MetafileKind { None, Wmf, Emf };

// By content: the placeable WMF key, a WMF header, or an EMF header record.
MetafileKind metafileKind(const QByteArray& bytes);

// The metafile as SVG text; empty with the reason when it cannot be read.
QByteArray metafileToSvg(const QByteArray& bytes, QString* error = nullptr);

// The metafile drawn on white at `size` (its own size when empty); a null
// image with the reason when it cannot be read. The image is never larger
// than kMaxMetafileSide on either side: a larger size (a header that claims
// more) is scaled down to fit, keeping the proportions.
QImage renderMetafile(const QByteArray& bytes, QString* error = nullptr, QSize size = QSize());
constexpr int kMaxMetafileSide = 2048;

// A metafile read once and drawn as vectors at whatever size it is shown:
// no picture of the size its header claims is ever made.
class MetafilePicture {
public:
    // False with the reason when the bytes cannot be read; the picture is then null.
    bool load(const QByteArray& bytes, QString* error = nullptr);
    bool isNull() const { return !m_renderer; }
    // The size its header gives (in pixels); only a number, nothing is drawn at it.
    QSize size() const { return m_size; }
    // Draws the whole picture into `target`; the painter's clip bounds what is drawn.
    void render(QPainter& p, const QRectF& target) const;

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
    QSize m_size;
};

} // namespace kvx
