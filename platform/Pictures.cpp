#include "Pictures.h"

#include "TextFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QtMath>

namespace kvx {

namespace {

void readFrom(QImageReader& r)
{
    r.setDecideFormatFromContent(true);
    r.setAutoTransform(false);
}

// Why a picture of `own` size that the reader could not decode failed: when
// decoding it whole needs more than the image readers may take, that limit,
// not the file, is to blame.
QString decodeFailure(QImageReader& r, QSize own, QImage::Format format)
{
    const int limitMb = QImageReader::allocationLimit();
    if (own.isValid() && limitMb > 0) {
        const int bits = format == QImage::Format_Invalid ? 32 : qMax(8, int(QImage::toPixelFormat(format).bitsPerPixel()));
        const double neededMb = double(own.width()) * own.height() * bits / 8 / (1024.0 * 1024.0);
        if (neededMb > limitMb)
            return QStringLiteral("рисунок %1×%2 слишком велик: чтобы прочитать его, нужно %3 МБ памяти, "
                                  "а на один рисунок отводится не больше %4 МБ")
                .arg(own.width())
                .arg(own.height())
                .arg(qCeil(neededMb))
                .arg(limitMb);
    }
    return r.errorString();
}

QImage decodeWith(QImageReader& r, QSize wanted, QString* error, bool bounded = true)
{
    readFrom(r);
    const QSize own = r.size();
    const QImage::Format format = r.imageFormat();
    if (!bounded) {
        QImage img = r.read();
        if (img.isNull() && error)
            *error = decodeFailure(r, own, format);
        return img;
    }
    if (own.isValid()) {
        const QSize size = decodedPictureSize(own, wanted);
        if (size != own)
            r.setScaledSize(size);
    }
    QImage img = r.read();
    if (img.isNull()) {
        if (error)
            *error = decodeFailure(r, own, format);
        return img;
    }
    // A format that cannot tell its size beforehand is bounded afterwards.
    const QSize size = decodedPictureSize(img.size(), wanted);
    if (size != img.size())
        img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

} // namespace

QSize rasterPictureSize(const QByteArray& bytes)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    readFrom(r);
    return r.size();
}

QSize decodedPictureSize(QSize own, QSize wanted)
{
    if (own.isEmpty())
        return own;
    QSize size = wanted.isEmpty() ? own : wanted.boundedTo(own);
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        size = size.scaled(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
    return size.expandedTo(QSize(1, 1));
}

QImage decodeRasterPicture(const QByteArray& bytes, QSize wanted, QString* error)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    return decodeWith(r, wanted, error);
}

QImage readPictureFile(const QString& path, QString* error, bool bounded)
{
    // Read once, as a regular file only: a pipe or a device in a picture's
    // place is refused at once, never waited on.
    QByteArray bytes;
    QString why;
    if (!readFileBytes(path, bytes, -1, &why)) {
        if (error)
            *error = why;
        return QImage();
    }
    // Windows metafiles are drawn through their own libraries.
    if (metafileKind(bytes) != MetafileKind::None)
        return renderMetafile(bytes, error);
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    return decodeWith(r, QSize(), error, bounded);
}

} // namespace kvx
