/*
 * Keeps the effect picture in step with its inputs: a change of the stored picture or of any
 * effect property ends in ApplyImageEffects, which rebuilds the shown image from the decoded
 * source. Noise and the structural result are cached and cleared whenever their inputs change,
 * while tones are recomputed on each apply. During loading the setters only store values; Loaded
 * then clamps them and applies once.
 */
#include "OrImage.h"

#include <QPainter>

namespace {
// Noise is drawn from a fixed seed, so a scheme shows the same picture each time.
constexpr quint32 kNoiseSeed = 0x4B565831u;
} // namespace

TOrImage::TOrImage(QObject* owner) : TControl(owner), m_original(new TPicture(this))
{
    resize(105, 105);
    // Every change of the stored picture re-decodes the source and reapplies the effects.
    connect(m_original, &TPicture::changed, this, &TOrImage::sourceChanged);
}

void TOrImage::setAutoSize(bool v)
{
    m_autoSize = v;
    if (v && !m_shown.isNull())
        resize(m_shown.size());
}

void TOrImage::setPicColorNoise(int v)
{
    v = qMax(0, v);
    // Changing colour noise, even to zero, switches mono noise off and drops the cached noise;
    // setPicMonoNoise mirrors this. While loading both may stay set, and colour noise then wins in
    // ApplyImageEffects.
    if (v == m_colorNoise)
        return;
    m_colorNoise = v;
    if (isLoading())
        return;
    m_monoNoise = 0;
    m_noise = QImage();
    ApplyImageEffects();
}

void TOrImage::setPicMonoNoise(int v)
{
    v = qMax(0, v);
    if (v == m_monoNoise)
        return;
    m_monoNoise = v;
    if (isLoading())
        return;
    m_colorNoise = 0;
    m_noise = QImage();
    ApplyImageEffects();
}

void TOrImage::setPicPosterize(int v)
{
    v = qMax(0, v);
    if (v == m_tone.posterize)
        return;
    m_tone.posterize = v;
    if (isLoading())
        return;
    // Posterize and solarize exclude each other outside loading; tonePixel would apply only
    // posterize anyway.
    m_tone.solarize = 0;
    ApplyImageEffects();
}

void TOrImage::setPicSolorize(int v)
{
    v = qBound(0, v, 255);
    if (v == m_tone.solarize)
        return;
    m_tone.solarize = v;
    if (isLoading())
        return;
    m_tone.posterize = 0;
    ApplyImageEffects();
}

int TOrImage::clampStructural(int which, int v) const
{
    switch (which) {
    case Emboss: return v ? 1 : 0;
    // A mosaic block may be at most the larger side of the source, so with no source it is cut to
    // 0.
    case Mosaic: return qBound(0, v, qMax(m_source.width(), m_source.height()));
    case SplitBlur: return qBound(0, v, 255);
    case GaussianBlur:
    case AntiAlias: return qBound(0, v, 50);
    case Trace: return qBound(0, v, 10);
    default: return qMax(0, v);
    }
}

void TOrImage::setStructural(int which, int v)
{
    if (isLoading()) {
        // Stored as read; Loaded settles the ranges.
        m_structural[which] = v;
        return;
    }
    v = clampStructural(which, v);
    // Only one structural effect stays on; clearing the cache makes the next apply rebuild it even
    // for the same effect at a new value.
    for (int i = 0; i < StructuralCount; ++i)
        if (i != which)
            m_structural[i] = 0;
    m_structural[which] = v;
    m_structured = QImage();
    ApplyImageEffects();
}

void TOrImage::Loaded()
{
    m_tone.brightness = qBound(-255, m_tone.brightness, 255);
    m_tone.contrast = qMax(-255, m_tone.contrast);
    m_tone.lightness = qMin(255, m_tone.lightness);
    m_tone.darkness = qMin(255, m_tone.darkness);
    m_tone.saturation = qMax(-255, m_tone.saturation);
    m_tone.splitLight = qBound(0, m_tone.splitLight, 10);
    m_tone.posterize = qMax(0, m_tone.posterize);
    m_tone.solarize = qBound(0, m_tone.solarize, 255);
    m_colorNoise = qMax(0, m_colorNoise);
    m_monoNoise = qMax(0, m_monoNoise);
    for (int i = 0; i < StructuralCount; ++i)
        m_structural[i] = clampStructural(i, m_structural[i]);
    m_noise = QImage();
    m_structured = QImage();
    ApplyImageEffects();
    // Ranges are settled and the picture rebuilt before the base class finishes loading.
    TControl::Loaded();
}

void TOrImage::sourceChanged()
{
    // The guard stops re-entry should the setImage call below report a change of the picture
    // again.
    if (m_inSourceChange)
        return;
    m_inSourceChange = true;
    const QImage decoded = m_original->image();
    if (m_original->isEmpty() || decoded.isNull()) {
        // Empty, or a kind Qt cannot draw (a metafile): kept as it came, shown empty.
        m_source = QImage();
    } else {
        m_source = decoded.convertToFormat(QImage::Format_RGB32);
        // Any other kind of graphic becomes a 24-bit bitmap.
        const QByteArray bytes = m_original->fileBytes();
        // Bytes 28 and 29 of a bitmap file hold the little-endian bit count of its info header, so
        // 24 followed by 0 marks a 24-bit bitmap, which is left as it is.
        const bool bitmap24 = m_original->graphicClass() == QLatin1String("TBitmap") && bytes.size() >= 30
            && quint8(bytes[28]) == 24 && quint8(bytes[29]) == 0;
        if (!bitmap24) {
            // The bitmap is made at the picture's own size, so that none of
            // it is lost; the effects work on the bounded decode.
            const QImage full = m_original->decodedAtOwnSize();
            m_original->setImage((full.isNull() ? m_source : full).convertToFormat(QImage::Format_RGB888));
        }
    }
    m_inSourceChange = false;
    m_noise = QImage();
    m_structured = QImage();
    if (!isLoading()) {
        // A mosaic larger than the new picture is cut to it.
        m_structural[Mosaic] = clampStructural(Mosaic, m_structural[Mosaic]);
    }
    ApplyImageEffects();
}

void TOrImage::ApplyImageEffects()
{
    if (m_source.isNull()) {
        m_shown = QImage();
        shownChanged();
        return;
    }
    // Existing noise is reused; colour noise is checked first, and noise is dropped only when both
    // levels are zero.
    if (m_colorNoise > 0 && m_noise.isNull())
        m_noise = imagefx::colourNoise(m_source.size(), m_colorNoise, kNoiseSeed);
    else if (m_monoNoise > 0 && m_noise.isNull())
        m_noise = imagefx::monoNoise(m_source.size(), m_monoNoise, kNoiseSeed);
    else if (m_colorNoise <= 0 && m_monoNoise <= 0)
        m_noise = QImage();

    int which = -1;
    // The first non-zero effect in enum order is used; the cache is kept only when built for that
    // same effect, since each setter clears it on a change of value.
    for (int i = 0; i < StructuralCount && which < 0; ++i)
        if (m_structural[i] != 0)
            which = i;
    const QImage* base = &m_source;
    if (which >= 0) {
        if (m_structured.isNull() || m_structuredFor != which) {
            m_structured = m_source.copy();
            const int v = m_structural[which];
            switch (which) {
            case Emboss: imagefx::emboss(m_structured); break;
            case Mosaic: imagefx::mosaic(m_structured, v); break;
            case SplitBlur: imagefx::splitBlur(m_structured, v); break;
            case GaussianBlur: imagefx::gaussianBlur(m_structured, v); break;
            case AntiAlias: imagefx::antiAlias(m_structured, v); break;
            case Trace: imagefx::trace(m_structured, v); break;
            // Tile writes back the count it used, so PicTile reads the adjusted value.
            case Tile: m_structural[Tile] = imagefx::tile(m_structured, v); break;
            }
            m_structuredFor = which;
        }
        base = &m_structured;
    }
    m_shown = imagefx::applyTone(*base, m_noise, m_tone);
    shownChanged();
}

void TOrImage::shownChanged()
{
    if (m_autoSize && !m_shown.isNull())
        resize(m_shown.size());
    update();
}

void TOrImage::paintEvent(QPaintEvent*)
{
    if (m_shown.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter p(this);
    // Stretch takes precedence over Center; otherwise the picture is drawn at the top left,
    // unscaled.
    if (m_stretch) {
        p.drawImage(rect(), m_shown);
    } else if (m_center) {
        QRect r(QPoint(0, 0), m_shown.size());
        r.moveCenter(rect().center());
        p.drawImage(r.topLeft(), m_shown);
    } else {
        p.drawImage(0, 0, m_shown);
    }
}
