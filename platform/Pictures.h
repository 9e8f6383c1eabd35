#pragma once
#include "Metafile.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Raster pictures (BMP, JPEG, PNG, icons and whatever else Qt reads) decoded
// no larger than they are shown: a picture file may be far larger than any
// window, and its decoded image is what stays in memory.
namespace kvx {

// No picture is decoded or drawn larger than this on either side.
constexpr int kMaxPictureSide = kMaxMetafileSide;

// The size a raster picture gives in its header (format by content);
// invalid when Qt cannot tell it without decoding.
QSize rasterPictureSize(const QByteArray& bytes);

// The size a picture of `own` size is decoded at to be shown at `wanted`
// (its own size when `wanted` is empty): never larger than its own size,
// and scaled down, proportions kept, to kMaxPictureSide on a side.
QSize decodedPictureSize(QSize own, QSize wanted = QSize());

// Decodes a raster picture (format by content) at decodedPictureSize(its
// own size, `wanted`). A null image with the reason when it cannot be
// decoded (a damaged file, a format Qt lacks, a picture past Qt's image
// allocation limit).
QImage decodeRasterPicture(const QByteArray& bytes, QSize wanted = QSize(), QString* error = nullptr);

// A picture file of any kind the system shows, by content: a metafile is
// drawn, a raster picture decoded, both at most kMaxPictureSide on a side
// (a raster picture at its own size when not `bounded`).
QImage readPictureFile(const QString& path, QString* error = nullptr, bool bounded = true);

} // namespace kvx
