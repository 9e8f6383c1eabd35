/*
 * Runs the per-pixel tone chain and the structural effects by walking scan lines reinterpreted as
 * QRgb arrays, so every picture they touch must be in a 32-bit format. applyTone converts the
 * source to RGB32 and passes each pixel, with its matching noise pixel, through tonePixel. Noise
 * comes from a generator seeded by the caller, so one seed and size give one picture.
 */
#include "ImageEffects.h"

#include <QRandomGenerator>
#include <cmath>

namespace imagefx {

namespace {

int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

int nearest(double x)
{
    return int(std::nearbyint(x)); // halves to even in the default rounding mode
}

QRgb* line(QImage& img, int y)
{
    return reinterpret_cast<QRgb*>(img.scanLine(y));
}

const QRgb* line(const QImage& img, int y)
{
    return reinterpret_cast<const QRgb*>(img.constScanLine(y));
}

// Channel means truncate, e.g. 100 and 101 give 100; qRgb sets the result opaque.
QRgb average2(QRgb a, QRgb b)
{
    return qRgb((qRed(a) + qRed(b)) / 2, (qGreen(a) + qGreen(b)) / 2, (qBlue(a) + qBlue(b)) / 2);
}

QRgb average4(QRgb a, QRgb b, QRgb c, QRgb d)
{
    return qRgb((qRed(a) + qRed(b) + qRed(c) + qRed(d)) / 4, (qGreen(a) + qGreen(b) + qGreen(c) + qGreen(d)) / 4,
                (qBlue(a) + qBlue(b) + qBlue(c) + qBlue(d)) / 4);
}

QRgb inverse(QRgb p)
{
    return qRgb(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p));
}

} // namespace

QRgb tonePixel(QRgb px, QRgb noise, const Tone& t)
{
    int ch[3] = {qRed(px), qGreen(px), qBlue(px)};
    const int n[3] = {qRed(noise), qGreen(noise), qBlue(noise)};
    // Posterize rounds each channel to the nearest multiple of the step, e.g. step 64 turns 100
    // into 128 (1.56 rounds to 2), and a 256 is clamped below. Solarize runs only when posterize
    // is zero, inverting a pixel whose channel mean exceeds 255 minus the setting, e.g. solarize
    // 55 inverts mean 210.
    if (t.posterize != 0) {
        for (int& c : ch)
            c = nearest(double(c) / t.posterize) * t.posterize;
    } else if (t.solarize != 0 && (ch[0] + ch[1] + ch[2]) / 3 > 255 - t.solarize) {
        for (int& c : ch)
            c = 255 - c;
    }
    for (int i = 0; i < 3; ++i) {
        const int c = ch[i];
        int k = 0, l = 0, d = 0;
        if (t.contrast != 0) {
            // Contrast pushes a channel away from the middle in proportion to its distance from
            // 127, downward below 128; with contrast 255 a channel of 200 gains 73 and clamps to
            // 255.
            k = t.contrast * std::abs(127 - c) / 255;
            if (c < 128)
                k = -k;
        }
        // Lightness lifts dark channels most and darkness lowers bright channels most, each scaled
        // by the setting over 255.
        if (t.lightness != 0)
            l = t.lightness * (255 - c) / 255;
        if (t.darkness != 0)
            d = -(c * t.darkness) / 255;
        int v = clamp255(c + n[i] + k + l + d + t.brightness);
        // Each split-light pass maps the channel through a quarter sine, raising mid tones while 0
        // and 255 stay fixed: 128 becomes 181.
        for (int s = 0; s < t.splitLight; ++s)
            v = nearest(std::sin(v / 255.0 * M_PI / 2) * 255);
        ch[i] = v;
    }
    if (t.grayScale) {
        // Luma weights 0.3, 0.59 and 0.11; grey scale overrides saturation.
        const int g = nearest(0.3 * ch[0] + 0.59 * ch[1] + 0.11 * ch[2]);
        ch[0] = ch[1] = ch[2] = g;
    } else if (t.saturation != 0) {
        // Saturation scales each channel's distance from the channel mean by (s + 255) / 255: -255
        // gives grey, 255 doubles the spread.
        const int a = (ch[0] + ch[1] + ch[2]) / 3;
        for (int& c : ch)
            c = clamp255((c - a) * (t.saturation + 255) / 255 + a);
    }
    if (t.invert)
        for (int& c : ch)
            c = 255 - c;
    return qRgb(ch[0], ch[1], ch[2]);
}

QImage applyTone(const QImage& src, const QImage& noise, const Tone& t)
{
    QImage out = src.convertToFormat(QImage::Format_RGB32);
    // A noise picture of another size is ignored and every pixel gets black noise, which adds
    // nothing.
    const bool withNoise = !noise.isNull() && noise.size() == out.size();
    for (int y = 0; y < out.height(); ++y) {
        QRgb* row = line(out, y);
        const QRgb* nrow = withNoise ? line(noise, y) : nullptr;
        for (int x = 0; x < out.width(); ++x)
            row[x] = tonePixel(row[x], nrow ? nrow[x] : qRgb(0, 0, 0), t);
    }
    return out;
}

namespace {
QImage noise(QSize size, int n, quint32 seed, bool perChannel)
{
    QImage img(size, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    auto draw = [&] { return clamp255(int(rng.bounded(quint32(qMax(1, n)))) - n / 2); };
    for (int y = 0; y < img.height(); ++y) {
        QRgb* row = line(img, y);
        for (int x = 0; x < img.width(); ++x) {
            const int r = draw();
            const int g = perChannel ? draw() : r;
            const int b = perChannel ? draw() : r;
            row[x] = qRgb(r, g, b);
        }
    }
    return img;
}
} // namespace

QImage colourNoise(QSize size, int n, quint32 seed)
{
    return noise(size, n, seed, true);
}

QImage monoNoise(QSize size, int n, quint32 seed)
{
    return noise(size, n, seed, false);
}

void emboss(QImage& img)
{
    const int w = img.width(), h = img.height();
    if (w <= 0 || h <= 0)
        return;
    // Mixes each pixel with the inverse of the pixel three columns right in the other row (the
    // same column near the right edge), so a flat 100 becomes (100 + 155) / 2 = 127. Rows go top
    // down in place, so row y still reads the unchanged row below.
    auto pass = [&](int y, int other) {
        QRgb* row = line(img, y);
        const QRgb* o = line(img, other);
        for (int x = 0; x < w; ++x)
            row[x] = average2(row[x], inverse(x + 3 < w ? o[x + 3] : o[x]));
    };
    for (int y = 0; y + 1 < h; ++y)
        pass(y, y + 1);
    // The last row looks at the row above (itself in a one-row picture).
    pass(h - 1, qMax(0, h - 2));
}

void mosaic(QImage& img, int m)
{
    if (m <= 1)
        return;
    for (int by = 0; by < img.height(); by += m) {
        for (int bx = 0; bx < img.width(); bx += m) {
            // Every block takes its top-left pixel's colour; blocks at the right and bottom edges
            // are cut to the picture.
            const QRgb c = line(img, by)[bx];
            for (int y = by; y < qMin(by + m, img.height()); ++y) {
                QRgb* row = line(img, y);
                for (int x = bx; x < qMin(bx + m, img.width()); ++x)
                    row[x] = c;
            }
        }
    }
}

void splitBlur(QImage& img, int a)
{
    const int w = img.width(), h = img.height();
    if (a <= 0 || w <= 0 || h <= 0)
        return;
    for (int y = 0; y < h; ++y) {
        const int y1 = qBound(0, y - a < 0 ? y : y - a, h - 1);
        const int y2 = qBound(0, y + a > h - 1 ? h - y : y + a, h - 1);
        const QRgb* up = line(img, y1);
        const QRgb* down = line(img, y2);
        QRgb* row = line(img, y);
        for (int x = 0; x < w; ++x) {
            const int x1 = qBound(0, x - a < 0 ? x : x - a, w - 1);
            const int x2 = qBound(0, x + a > w - 1 ? w - x : x + a, w - 1);
            row[x] = average4(up[x1], up[x2], down[x1], down[x2]);
        }
    }
}

void gaussianBlur(QImage& img, int g)
{
    if (g <= 0)
        return;
    // Runs g + 1 passes of split blur at distance 3, e.g. g = 2 runs three passes.
    for (int i = 0; i <= g; ++i)
        splitBlur(img, 3);
}

void antiAlias(QImage& img, int passes)
{
    const int w = img.width(), h = img.height();
    for (int n = 0; n < passes; ++n)
        for (int y = 1; y + 1 < h; ++y) {
            const QRgb* up = line(img, y - 1);
            const QRgb* down = line(img, y + 1);
            QRgb* row = line(img, y);
            // Only interior pixels change; working in place, the left neighbour and the row above
            // already hold this pass's values.
            for (int x = 1; x + 1 < w; ++x)
                row[x] = average4(up[x], down[x], row[x - 1], row[x + 1]);
        }
}

void trace(QImage& img, int passes)
{
    const int w = img.width(), h = img.height();
    if (passes <= 0 || w <= 0 || h <= 0)
        return;
    // Colour indexes are taken once, before any pixel is blackened, so every comparison sees the
    // original picture.
    const QImage indexed = img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    auto idx = [&](int x, int y) { return indexed.constScanLine(y)[x]; };
    auto black = [&](int x, int y) { line(img, y)[x] = qRgb(0, 0, 0); };
    int remembered = -1;
    // Where a pixel and its neighbour differ, one is blackened: the first edge remembers the
    // neighbour's index. Later edges blacken the neighbour when the current pixel has that index,
    // and the current pixel otherwise. The memory lasts across all passes.
    auto visit = [&](int x, int y, int nx, int ny) {
        const int here = idx(x, y), there = idx(nx, ny);
        if (there == here)
            return;
        if (remembered < 0) {
            black(x, y);
            remembered = there;
        } else if (remembered == here) {
            black(nx, ny);
        } else {
            black(x, y);
        }
    };
    auto forward = [&] {
        for (int y = 0; y <= h - 2; ++y)
            for (int x = 0; x <= w - 3; ++x) {
                visit(x, y, x + 1, y);
                visit(x, y, x, y + 1);
            }
    };
    auto backward = [&] {
        for (int y = h - 1; y >= 1; --y)
            for (int x = w - 1; x >= 2; --x) {
                visit(x, y, x - 1, y);
                visit(x, y, x, y - 1);
            }
    };
    // One forward scan, then a forward and a backward scan per further pass: passes = 3 makes five
    // scans.
    forward();
    for (int p = 2; p <= passes; ++p) {
        forward();
        backward();
    }
}

QImage reduce(const QImage& src, QSize to)
{
    const QImage s = src.convertToFormat(QImage::Format_RGB32);
    QImage out(to, QImage::Format_RGB32);
    const int Ws = s.width(), Hs = s.height(), Wd = to.width(), Hd = to.height();
    if (Ws <= 0 || Hs <= 0 || Wd <= 0 || Hd <= 0)
        return out;
    // Steps are in 1/32768 of a source pixel: 100 columns to 10 gives 99 × 32768 / 10 = 324403, so
    // column 3 starts at 973209, i.e. source column 29 with weight 22937 toward column 30.
    const qint64 stepX = (qint64(Ws - 1) * 32768) / Wd;
    const qint64 stepY = (qint64(Hs - 1) * 32768) / Hd;
    for (int j = 0; j < Hd; ++j) {
        const qint64 fy = j * stepY;
        const int sy = int(fy / 32768);
        const qint64 wy = fy % 32768;
        const QRgb* upper = line(s, sy);
        const QRgb* lower = line(s, sy + 1 < Hs ? sy + 1 : sy);
        QRgb* row = line(out, j);
        for (int i = 0; i < Wd; ++i) {
            const qint64 fx = i * stepX;
            const int sx = int(fx / 32768);
            const int sx1 = sx + 1 < Ws ? sx + 1 : sx;
            const qint64 wx = fx % 32768;
            // The four corner weights always sum to 32768, so each mixed channel stays within
            // 0..255.
            const qint64 wtr = (wx * (32768 - wy)) / 32768;
            const qint64 wtl = 32768 - wy - wtr;
            const qint64 wbr = (wx * wy) / 32768;
            const qint64 wbl = wy - wbr;
            auto mix = [&](int (*ch)(QRgb)) {
                return int((ch(upper[sx]) * wtl + ch(upper[sx1]) * wtr + ch(lower[sx]) * wbl + ch(lower[sx1]) * wbr)
                           / 32768);
            };
            row[i] = qRgb(mix(qRed), mix(qGreen), mix(qBlue));
        }
    }
    return out;
}

int tile(QImage& img, int n)
{
    const int w = img.width(), h = img.height();
    if (n <= 0 || w <= 0 || h <= 0)
        return n;
    // Tiles are at least 10 pixels each way; 200 × 100 with n = 4 gives 50 × 25 tiles and keeps 4,
    // while n = 50 hits the floor on both sides and becomes 200 / 10 = 20.
    const int th = qMax(10, h / n), tw = qMax(10, w / n);
    if (th == 10 && tw == 10)
        n = qMax(h, w) / 10;
    const QImage thumb = reduce(img, QSize(tw, th));
    // Tiles start at every multiple of the tile size up to the edge, and the inner bounds cut the
    // last row and column of tiles to the picture.
    for (int j = 0; th * j <= h; ++j)
        for (int i = 0; tw * i <= w; ++i)
            for (int y = 0; y < th && th * j + y < h; ++y) {
                const QRgb* from = line(thumb, y);
                QRgb* to = line(img, th * j + y);
                for (int x = 0; x < tw && tw * i + x < w; ++x)
                    to[tw * i + x] = from[x];
            }
    return n;
}

} // namespace imagefx
