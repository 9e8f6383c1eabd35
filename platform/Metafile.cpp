/*
 * Turns WMF and EMF bytes into SVG text and draws that with Qt SVG. metafileKind tells the format
 * from the first bytes; metafileToSvg refuses anything over 64 MiB and hands the bytes to libwmf
 * or libemf2svg; MetafilePicture keeps the resulting renderer for drawing at any size; and
 * renderMetafile rasterizes it on white at a size capped by kMaxMetafileSide. Each failure ends in
 * an empty result, plus a reason in Russian when the caller passed an error string.
 */
#include "Metafile.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdlib>
#include <memory>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
}

namespace kvx {

namespace {

constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr quint32 kEmfHeaderRecord = 1;
constexpr quint32 kEmfSignature = 0x464D4520; // " EMF"
// Metafiles larger than this are refused rather than drawn.
constexpr qsizetype kMaxBytes = 64 * 1024 * 1024;
// The largest side libwmf is told the SVG has (a number, no pixels).
constexpr int kMaxSide = 8192;

QByteArray wmfToSvg(const QByteArray& bytes, QString* error)
{
    wmfAPI* api = nullptr;
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    // A creation that fails may still leave a partly made api behind, so it is destroyed before
    // returning.
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api)
            wmf_api_destroy(api);
        if (error)
            *error = QStringLiteral("библиотека WMF не запустилась");
        return QByteArray();
    }
    // From here on every return destroys the api, the error paths included.
    const std::unique_ptr<wmfAPI, wmf_error_t (*)(wmfAPI*)> guard(api, wmf_api_destroy);
    // libwmf reads from the buffer without writing to it.
    QByteArray input = bytes;
    wmfD_Rect bbox{};
    unsigned int width = 0, height = 0;
    // The file is scanned for its bounding box and its display size at 72 dots per inch; a zero
    // width or height counts as damaged.
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(input.data()), long(input.size())) != wmf_E_None
        || wmf_scan(api, 0, &bbox) != wmf_E_None || wmf_display_size(api, &width, &height, 72, 72) != wmf_E_None
        || width == 0 || height == 0) {
        if (error)
            *error = QStringLiteral("файл WMF повреждён");
        return QByteArray();
    }
    wmf_svg_t* ddata = WMF_SVG_GetData(api);
    ddata->bbox = bbox;
    // Each side is clamped on its own, so 20000 by 5000 becomes 8192 by 5000 and the proportions
    // are not kept.
    ddata->width = qMin(width, unsigned(kMaxSide));
    ddata->height = qMin(height, unsigned(kMaxSide));
    ddata->Description = nullptr;
    ddata->flags |= WMF_SVG_INLINE_IMAGES;
    // A stream with no buffer given; the text it collects comes back from wmf_stream_destroy
    // below.
    ddata->out = wmf_stream_create(api, nullptr);
    if (!ddata->out) {
        if (error)
            *error = QStringLiteral("нет памяти для рисунка WMF");
        return QByteArray();
    }
    const wmf_error_t played = wmf_play(api, 0, &bbox);
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api, ddata->out, &text, &length);
    // Cleared so the SVG data no longer points at the destroyed stream.
    ddata->out = nullptr;
    QByteArray svg = text ? QByteArray(text, qsizetype(length)) : QByteArray();
    if (text)
        wmf_free(api, text);
    if (played != wmf_E_None || svg.isEmpty()) {
        if (error)
            *error = QStringLiteral("файл WMF повреждён");
        return QByteArray();
    }
    // The SVG layer of libwmf writes every fill half transparent; a WMF
    // brush is opaque.
    svg.replace("fill-opacity:0.5;", "fill-opacity:1;");
    return svg;
}

QByteArray emfToSvg(const QByteArray& bytes, QString* error)
{
    generatorOptions options{};
    options.nameSpace = const_cast<char*>("svg");
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    QByteArray input = bytes; // the converter takes a writable buffer
    char* out = nullptr;
    size_t length = 0;
    const int ok = emf2svg(input.data(), size_t(input.size()), &out, &length, &options);
    QByteArray svg = out ? QByteArray(out, qsizetype(length)) : QByteArray();
    // The output buffer is released with free whether or not the conversion succeeded.
    std::free(out);
    if (!ok || svg.isEmpty()) {
        if (error)
            *error = QStringLiteral("файл EMF повреждён");
        return QByteArray();
    }
    return svg;
}

} // namespace

MetafileKind metafileKind(const QByteArray& bytes)
{
    // The placeable key is checked first, then the EMF header record with its signature at byte
    // 40, then the plain WMF header; each check first makes sure the bytes are long enough to
    // read.
    if (bytes.size() >= 22 && qFromLittleEndian<quint32>(bytes.constData()) == kPlaceableKey)
        return MetafileKind::Wmf;
    if (bytes.size() >= 88 && qFromLittleEndian<quint32>(bytes.constData()) == kEmfHeaderRecord
        && qFromLittleEndian<quint32>(bytes.constData() + 40) == kEmfSignature)
        return MetafileKind::Emf;
    // A plain WMF header: type 1 (memory) or 2 (disk), header size 9 words, version 0x0100 or 0x0300.
    if (bytes.size() >= 18) {
        const quint16 type = qFromLittleEndian<quint16>(bytes.constData());
        const quint16 words = qFromLittleEndian<quint16>(bytes.constData() + 2);
        const quint16 version = qFromLittleEndian<quint16>(bytes.constData() + 4);
        if ((type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300))
            return MetafileKind::Wmf;
    }
    return MetafileKind::None;
}

QByteArray metafileToSvg(const QByteArray& bytes, QString* error)
{
    // The size limit is checked before any parsing, so an oversized buffer never reaches either
    // library.
    if (bytes.size() > kMaxBytes) {
        if (error)
            *error = QStringLiteral("метафайл слишком велик");
        return QByteArray();
    }
    switch (metafileKind(bytes)) {
    case MetafileKind::Wmf: return wmfToSvg(bytes, error);
    case MetafileKind::Emf: return emfToSvg(bytes, error);
    case MetafileKind::None: break;
    }
    if (error)
        *error = QStringLiteral("не метафайл");
    return QByteArray();
}

bool MetafilePicture::load(const QByteArray& bytes, QString* error)
{
    // Cleared first, so a failed load leaves the picture null rather than still holding the
    // previous one.
    m_renderer.reset();
    m_size = QSize();
    const QByteArray svg = metafileToSvg(bytes, error);
    if (svg.isEmpty())
        return false;
    auto renderer = std::make_shared<QSvgRenderer>(svg);
    if (!renderer->isValid()) {
        if (error)
            *error = QStringLiteral("рисунок метафайла не прочитан");
        return false;
    }
    QSize size = renderer->defaultSize();
    // An SVG without a usable width and height falls back to the size of its view box.
    if (size.isEmpty())
        size = renderer->viewBox().size();
    if (size.isEmpty()) {
        if (error)
            *error = QStringLiteral("метафайл пуст");
        return false;
    }
    m_renderer = std::move(renderer);
    m_size = size;
    return true;
}

void MetafilePicture::render(QPainter& p, const QRectF& target) const
{
    if (m_renderer && !target.isEmpty())
        m_renderer->render(&p, target);
}

QImage renderMetafile(const QByteArray& bytes, QString* error, QSize size)
{
    MetafilePicture picture;
    if (!picture.load(bytes, error))
        return QImage();
    if (size.isEmpty())
        size = picture.size();
    if (size.width() > kMaxMetafileSide || size.height() > kMaxMetafileSide)
        size = size.scaled(kMaxMetafileSide, kMaxMetafileSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (size.isEmpty()) {
        if (error)
            *error = QStringLiteral("метафайл пуст");
        return QImage();
    }
    // RGB32 has no alpha, so the white fill shows wherever the picture draws nothing.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    picture.render(p, QRectF(QPointF(0, 0), QSizeF(size)));
    p.end();
    return image;
}

} // namespace kvx
