/*
 * Declares the effect picture control. Its effects are published properties kept in a Tone struct,
 * two noise levels and an array of structural levels indexed by the Structural enum. The owned
 * TPicture is exposed read-only; it is edited in place and its change signal drives the rebuild.
 * Tone setters share one template that skips equal values and defers work while loading, while the
 * exclusive setters are defined out of line.
 */
#pragma once
#include "ImageEffects.h"
#include "TControl.h"

// A picture of a scheme shown through a chain of image effects: noise, one
// structural effect, then the per-pixel tones. The source picture is kept;
// the effects are properties saved with the scheme.
class TOrImage : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.AutoSize", "False")
    Q_CLASSINFO("default.Center", "False")
    Q_CLASSINFO("default.IncrementalDisplay", "False")
    Q_CLASSINFO("default.Stretch", "False")
    Q_CLASSINFO("default.Transparent", "False")
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(bool Center READ Center WRITE setCenter)
    Q_PROPERTY(bool IncrementalDisplay READ IncrementalDisplay WRITE setIncrementalDisplay)
    Q_PROPERTY(TPicture* PictureOriginal READ PictureOriginal)
    Q_PROPERTY(int PicBrightness READ PicBrightness WRITE setPicBrightness)
    Q_PROPERTY(int PicContrast READ PicContrast WRITE setPicContrast)
    Q_PROPERTY(bool PicGrayScale READ PicGrayScale WRITE setPicGrayScale)
    Q_PROPERTY(int PicLightness READ PicLightness WRITE setPicLightness)
    Q_PROPERTY(int PicDarkness READ PicDarkness WRITE setPicDarkness)
    Q_PROPERTY(int PicSaturation READ PicSaturation WRITE setPicSaturation)
    Q_PROPERTY(int PicSplitlight READ PicSplitlight WRITE setPicSplitlight)
    Q_PROPERTY(bool PicInvert READ PicInvert WRITE setPicInvert)
    Q_PROPERTY(int PicColorNoise READ PicColorNoise WRITE setPicColorNoise)
    Q_PROPERTY(int PicMonoNoise READ PicMonoNoise WRITE setPicMonoNoise)
    Q_PROPERTY(int PicPosterize READ PicPosterize WRITE setPicPosterize)
    Q_PROPERTY(int PicSolorize READ PicSolorize WRITE setPicSolorize)
    Q_PROPERTY(bool PicEmboss READ PicEmboss WRITE setPicEmboss)
    Q_PROPERTY(int PicMosaic READ PicMosaic WRITE setPicMosaic)
    Q_PROPERTY(int PicSplitBlur READ PicSplitBlur WRITE setPicSplitBlur)
    Q_PROPERTY(int PicGaussianBlur READ PicGaussianBlur WRITE setPicGaussianBlur)
    Q_PROPERTY(int PicAntiAlias READ PicAntiAlias WRITE setPicAntiAlias)
    Q_PROPERTY(int PicTrace READ PicTrace WRITE setPicTrace)
    Q_PROPERTY(int PicTile READ PicTile WRITE setPicTile)
    Q_PROPERTY(QString PictureEffects READ PictureEffects WRITE setPictureEffects)
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
public:
    // Starts at 105 by 105 pixels with an empty owned picture.
    explicit TOrImage(QObject* owner = nullptr);

    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool v);
    bool Center() const { return m_center; }
    void setCenter(bool v) { m_center = v; update(); }
    bool IncrementalDisplay() const { return m_incremental; }
    void setIncrementalDisplay(bool v) { m_incremental = v; }
    TPicture* PictureOriginal() const { return m_original; }

    int PicBrightness() const { return m_tone.brightness; }
    // Brightness is bounded to -255..255; contrast and saturation have only a lower bound of -255,
    // lightness and darkness only an upper bound of 255.
    void setPicBrightness(int v) { setTone(m_tone.brightness, qBound(-255, v, 255)); }
    int PicContrast() const { return m_tone.contrast; }
    void setPicContrast(int v) { setTone(m_tone.contrast, qMax(-255, v)); }
    bool PicGrayScale() const { return m_tone.grayScale; }
    void setPicGrayScale(bool v) { setTone(m_tone.grayScale, v); }
    int PicLightness() const { return m_tone.lightness; }
    void setPicLightness(int v) { setTone(m_tone.lightness, qMin(255, v)); }
    int PicDarkness() const { return m_tone.darkness; }
    void setPicDarkness(int v) { setTone(m_tone.darkness, qMin(255, v)); }
    int PicSaturation() const { return m_tone.saturation; }
    void setPicSaturation(int v) { setTone(m_tone.saturation, qMax(-255, v)); }
    int PicSplitlight() const { return m_tone.splitLight; }
    // Split light counts sine passes in tonePixel, at most 10.
    void setPicSplitlight(int v) { setTone(m_tone.splitLight, qBound(0, v, 10)); }
    bool PicInvert() const { return m_tone.invert; }
    void setPicInvert(bool v) { setTone(m_tone.invert, v); }
    int PicColorNoise() const { return m_colorNoise; }
    void setPicColorNoise(int v);
    int PicMonoNoise() const { return m_monoNoise; }
    void setPicMonoNoise(int v);
    int PicPosterize() const { return m_tone.posterize; }
    void setPicPosterize(int v);
    int PicSolorize() const { return m_tone.solarize; }
    void setPicSolorize(int v);

    // The seven structural effects: setting one turns the others off.
    enum Structural { Emboss, Mosaic, SplitBlur, GaussianBlur, AntiAlias, Trace, Tile, StructuralCount };
    bool PicEmboss() const { return m_structural[Emboss] != 0; }
    // Emboss is stored as level 1 or 0 in the shared structural array.
    void setPicEmboss(bool v) { setStructural(Emboss, v ? 1 : 0); }
    int PicMosaic() const { return m_structural[Mosaic]; }
    void setPicMosaic(int v) { setStructural(Mosaic, v); }
    int PicSplitBlur() const { return m_structural[SplitBlur]; }
    void setPicSplitBlur(int v) { setStructural(SplitBlur, v); }
    int PicGaussianBlur() const { return m_structural[GaussianBlur]; }
    void setPicGaussianBlur(int v) { setStructural(GaussianBlur, v); }
    int PicAntiAlias() const { return m_structural[AntiAlias]; }
    void setPicAntiAlias(int v) { setStructural(AntiAlias, v); }
    int PicTrace() const { return m_structural[Trace]; }
    void setPicTrace(int v) { setStructural(Trace, v); }
    int PicTile() const { return m_structural[Tile]; }
    // After an apply, PicTile reports the count tile actually used, e.g. 20 instead of 50 for a
    // 200 by 100 picture.
    void setPicTile(int v) { setStructural(Tile, v); }

    QString PictureEffects() const { return m_pictureEffects; }
    void setPictureEffects(const QString& v) { m_pictureEffects = v; }
    bool Stretch() const { return m_stretch; }
    void setStretch(bool v) { m_stretch = v; update(); }
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool v) { m_transparent = v; update(); }

    void Loaded() override;

    // The picture shown: the source through the effects.
    const QImage& shownImage() const { return m_shown; }
    // Rebuilds m_shown from the source, the cached noise and structural result, and the tones,
    // then resizes or repaints.
    void ApplyImageEffects();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Shared by the tone setters: equal values do nothing, and while loading the value is only
    // stored.
    template <typename T>
    void setTone(T& field, T v)
    {
        if (field == v)
            return;
        field = v;
        if (!isLoading())
            ApplyImageEffects();
    }
    void setStructural(int which, int v);
    // Ranges per effect: emboss 0 or 1, mosaic up to the larger source side, split blur 0..255,
    // Gaussian blur and anti-alias 0..50, trace 0..10, tile any non-negative count.
    int clampStructural(int which, int v) const;
    void sourceChanged();
    // Follows AutoSize by resizing to the shown picture, then repaints.
    void shownChanged();

    bool m_autoSize = false, m_center = false, m_incremental = false, m_stretch = false, m_transparent = false;
    // Created with this control as parent and connected to sourceChanged.
    TPicture* m_original;
    imagefx::Tone m_tone;
    int m_colorNoise = 0, m_monoNoise = 0;
    // Indexed by Structural; setStructural outside loading leaves only the chosen entry non-zero,
    // though a loaded scheme may hold several.
    int m_structural[StructuralCount] = {};
    QString m_pictureEffects;
    QImage m_source;      // the source as a 24-bit picture (empty when it cannot be drawn)
    QImage m_noise;       // cached noise picture
    QImage m_structured;  // cached structural result
    // The effect m_structured was built for, -1 before the first build.
    int m_structuredFor = -1;
    // Result of the last apply, drawn by paintEvent and followed by AutoSize; empty when the
    // source cannot be drawn.
    QImage m_shown;
    // Set while sourceChanged runs.
    bool m_inSourceChange = false;
};
