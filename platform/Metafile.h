#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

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
// image with the reason when it cannot be read.
QImage renderMetafile(const QByteArray& bytes, QString* error = nullptr, QSize size = QSize());

} // namespace kvx
