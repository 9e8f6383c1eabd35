#pragma once
#include <QImage>

// Image effects of the effect picture element, on 32-bit RGB images
// addressed by scan lines. Every function keeps its reads inside the picture.
namespace imagefx {

// The per-pixel tone settings, applied in this order: posterize or
// solarize, noise, contrast, lightness, darkness, brightness, split light,
// grey scale or saturation, invert.
struct Tone {
    int posterize = 0, solarize = 0;
    int contrast = 0, lightness = 0, darkness = 0, brightness = 0;
    int splitLight = 0;
    bool grayScale = false;
    int saturation = 0;
    bool invert = false;
};

// One pixel through the tone settings; `noise` is the noise pixel (0 for none).
QRgb tonePixel(QRgb px, QRgb noise, const Tone& t);
// The whole picture; `noise` may be null or must have the picture's size.
QImage applyTone(const QImage& src, const QImage& noise, const Tone& t);

// Noise pictures of a size: each channel drawn separately (colour) or one
// value for all three (mono), r in 0..n-1 stored as clamp(r - n div 2).
QImage colourNoise(QSize size, int n, quint32 seed);
QImage monoNoise(QSize size, int n, quint32 seed);

// Structural effects, in place.
void emboss(QImage& img);
void mosaic(QImage& img, int m);
void splitBlur(QImage& img, int a);
void gaussianBlur(QImage& img, int g);
void antiAlias(QImage& img, int passes);
void trace(QImage& img, int passes);
// Tiles the picture with thumbnails of itself; returns the tile count in
// force (a count giving tiles under 10 pixels each way becomes
// max(height, width) div 10).
int tile(QImage& img, int n);

// Bilinear reduction in 15-bit fixed point.
QImage reduce(const QImage& src, QSize to);

} // namespace imagefx
