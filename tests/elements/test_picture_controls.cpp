// The cylinder bar, the self-drawn track bar, the two-glyph switch and the
// effect picture: their texts read back as written (also where setters would
// clamp in the wrong order), their painting where the numbers are fixed,
// operator input written back once, and the image effects.
#include <CylinderBar.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ImageEffects.h>
#include <OrImage.h>
#include <PTrackBar.h>
#include <RxSwitch.h>
#include <StdControls.h>
#include <ValueRules.h>

#include <QBuffer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace elements;

namespace {

// Grabs the rendered widget as RGB32 so that pixel() returns opaque 0xffRRGGBB values, which
// compare directly with qRgb() expectations whatever format the widget painted in.
QImage grabOf(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Writes a control's text and reads it into a fresh control of its class.
template <typename T>
std::unique_ptr<T> reloaded(const T& original)
{
    // Round trip: componentText writes the control, parseObject reads that text back into a
    // TextObject, and applyText sets a default-constructed control of the same class from it.
    TextObject text;
    QString error;
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void, and this helper returns the copy.
    EXPECT_TRUE(parseObject(componentText(&original), text, &error)) << error.toStdString();
    auto copy = std::make_unique<T>();
    ReadReport report;
    applyText(copy.get(), text, &report);
    // Any entry in report.skipped fails the test, and the entries are printed joined by
    // semicolons, so every written property must be accepted on reading.
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char(';')).toStdString();
    return copy;
}

// A text of a class with some properties given by hand.
template <typename T>
std::unique_ptr<T> fromText(const QString& body)
{
    TextObject text;
    QString error;
    // For TPTrackBarVs with body "  Thickness = 1" this gives "object X1: TPTrackBarVs\n
    // Thickness = 1\nend\n". The class name comes from Qt's meta object, so the text names the
    // real class.
    const QString src = QStringLiteral("object X1: %1\n%2\nend\n")
                            .arg(QString::fromLatin1(T::staticMetaObject.className()), body);
    EXPECT_TRUE(parseObject(src, text, &error)) << error.toStdString();
    auto c = std::make_unique<T>();
    // No report is passed here, unlike reloaded, so settled or skipped hand-written values do not
    // fail the test. Only the resulting properties are checked.
    applyText(c.get(), text, nullptr);
    return c;
}

// The writes operator input makes, through the scheme window's path.
struct WriteLog {
    QStringList writes;
    void watch(TControl* c)
    {
        // The control is the connection's context object, so the connection ends when the control
        // is destroyed.
        QObject::connect(c, &TControl::Change, c, [this](QObject* s) {
            SendControlValue(s, [](bool) { return true; },
                             [this](const QString& n, const QString& v) { writes << n + QLatin1Char('=') + v; });
        });
    }
};

} // namespace

// ---- cylinder bar ------------------------------------------------------------

TEST(CylinderBar, DefaultBarAtHalfShadesRowsAndDrawsTheBoundary)
{
    TProgressCyl bar;
    // Text is off so the percentage does not cover the pixels sampled below.
    bar.setShowText(false);
    bar.setPosition(50);
    ASSERT_EQ(bar.size(), QSize(150, 22));
    EXPECT_EQ(bar.percent(), 50);
    // At 50 percent the boundary column is 75, half of the 150-pixel width.
    EXPECT_EQ(bar.boundary(), 75);
    const QImage img = grabOf(bar);
    // White fore colour: the top bar row (counter -4) 183, the light row (counter 0) 255.
    EXPECT_EQ(img.pixel(10, 4), qRgb(183, 183, 183));
    EXPECT_EQ(img.pixel(10, 8), qRgb(255, 255, 255));
    // The boundary column in the fore line colour, shaded with the fore style.
    const QColor line = bar.palette().color(QPalette::Highlight);
    const TPCColorStyle* st = bar.ForeStyle();
    // The expected colour is built from the style's own channelValue with the same arguments for
    // each channel of the Highlight colour. The check therefore follows the style's shading rather
    // than fixed numbers.
    const QRgb expected = qRgb(st->channelValue(0, 18, st->factor(line.red())),
                               st->channelValue(0, 18, st->factor(line.green())),
                               st->channelValue(0, 18, st->factor(line.blue())));
    EXPECT_EQ(img.pixel(75, 8), expected);
    // The neighbouring column 74 must differ, so the boundary colour is not drawn onto it as well.
    EXPECT_NE(img.pixel(74, 8), expected);

    bar.setShowText(true);
    EXPECT_EQ(bar.shownText(), QStringLiteral("50%"));
    const QImage withText = grabOf(bar);
    // Dark pixels (grey below 60) are counted in a 40x14 box around the centre, not compared
    // exactly, so the check does not depend on the font's glyph shapes.
    int dark = 0;
    for (int x = 55; x < 95; ++x)
        for (int y = 4; y < 18; ++y)
            dark += qGray(withText.pixel(x, y)) < 60;
    EXPECT_GT(dark, 10) << "the percentage is drawn";
}

TEST(CylinderBar, FlatEffectTinyBarsAndSetterRules)
{
    TProgressCyl bar;
    bar.setShowText(false);
    bar.setCylinderEffect(TProgressCyl::ceFlat);
    bar.setPosition(100);
    const QImage flat = grabOf(bar);
    // With the flat effect, every sampled row of a full bar is pure white, where the default
    // effect shades row 4 to 183.
    for (int y = 4; y < 18; ++y)
        EXPECT_EQ(flat.pixel(10, y), qRgb(255, 255, 255)) << y;

    bar.resize(150, 8); // no room for a bar inside the bevels
    const QImage tiny = grabOf(bar);
    const QRgb face = tiny.pixel(0, 0);
    // At height 8 the centre pixel equals the corner face colour, so no bar is drawn.
    EXPECT_EQ(tiny.pixel(75, 4), face);
    // A zero-sized bar is grabbed only to see that painting returns.
    bar.resize(0, 0);
    (void)bar.grab();

    TProgressCyl c;
    QSignalSpy done(&c, &TProgressCyl::ProgressDone);
    c.setTextDone(QStringLiteral("Готово"));
    // 250 is clamped to 100, and at that position shownText is the TextDone text instead of a
    // percentage.
    c.setPosition(250);
    EXPECT_EQ(c.Position(), 100);
    EXPECT_EQ(c.shownText(), QStringLiteral("Готово"));
    c.setPosition(100);
    // Setting 100 a second time does not emit ProgressDone again, so the signal fires once per
    // arrival at the end.
    EXPECT_EQ(done.count(), 1);
    // Min and Max stay strictly apart by moving the value being set: Min 100 against Max 100
    // becomes 99, then Max 99 against Min 99 becomes 100.
    c.setMin(100);
    EXPECT_EQ(c.Min(), 99);
    c.setMax(99);
    EXPECT_EQ(c.Max(), 100);
    c.setOrientation(TProgressCyl::pbVertical);
    // Turning the bar vertical also sets the font orientation to bottom-to-top.
    EXPECT_EQ(c.FontOrientation(), TProgressCyl::foBottomToTop);
}

TEST(CylinderBar, TextReadsBackWithoutLosingRangesOrFontOrientation)
{
    TProgressCyl bar;
    // The range lies wholly below zero. Read back property by property through the clamping
    // setters, one limit could be moved against the other still at its default, so all three
    // values are checked after reloading.
    bar.setMin(-20);
    bar.setMax(-10);
    bar.setPosition(-15);
    bar.setOrientation(TProgressCyl::pbVertical);
    bar.setFontOrientation(TProgressCyl::foTopToBottom);
    bar.ForeStyle()->setLightAngle(-2.5f);
    bar.setBevelInner(TProgressCyl::bvLowered);
    const auto copy = reloaded(bar);
    EXPECT_EQ(copy->Min(), -20);
    EXPECT_EQ(copy->Max(), -10);
    EXPECT_EQ(copy->Position(), -15);
    EXPECT_EQ(copy->FontOrientation(), TProgressCyl::foTopToBottom);
    EXPECT_FLOAT_EQ(copy->ForeStyle()->LightAngle(), -2.5f);
    // The copy writes the same text, so reading neither adds nor drops a property.
    EXPECT_EQ(componentText(copy.get()), componentText(&bar));

    // Out-of-range values in a hand-written text are settled.
    const auto odd = fromText<TProgressCyl>(QStringLiteral("  BevelWidth = 0\n  Min = 5\n  Max = 5\n  Position = 9"));
    EXPECT_EQ(odd->BevelWidth(), 1);
    EXPECT_LT(odd->Min(), odd->Max());
    EXPECT_LE(odd->Position(), odd->Max());
}

// ---- self-drawn track bar ----------------------------------------------------

TEST(PTrackBar, SettersKeepTheirInvariants)
{
    TPTrackBarVs t;
    QSignalSpy changes(&t, &TControl::Change);
    // Setting the position on a fresh bar must not emit Change, which WriteLog would turn into a
    // write.
    t.setPosition(0);
    EXPECT_EQ(changes.count(), 0);
    t.setMax(-5);
    // Max below Min is raised to Min. Unlike the cylinder bar, equal limits are allowed here.
    EXPECT_EQ(t.Max(), 0);
    t.setMax(10);
    t.setMin(20);
    EXPECT_EQ(t.Min(), 10);
    // Min 20 above Max 10 is lowered to 10, and Position is pulled into the range with it.
    EXPECT_EQ(t.Position(), 10);
    // Min = Max: one pixel scale, every pointer gives Min.
    for (int x : {0, 40, 149})
        EXPECT_EQ(t.valueAt(QPoint(x, 15)), 10);
    t.setMin(0);
    t.setSelEnd(4);
    t.setSelStart(7);
    // SelStart keeps the value set last, and SelEnd is raised to meet it.
    EXPECT_EQ(t.SelStart(), 7);
    EXPECT_EQ(t.SelEnd(), 7);
    t.setThickness(1);
    // Thickness has a floor of 2 and Padding a floor of 0.
    EXPECT_EQ(t.Thickness(), 2);
    t.setPadding(-3);
    EXPECT_EQ(t.Padding(), 0);
    t.setOrientation(TPTrackBarVs::toVertical);
    // Turning vertical gives a 30x150 widget.
    EXPECT_EQ(t.size(), QSize(30, 150));
}

TEST(PTrackBar, KnobAndHighlightAtMinMiddleAndMax)
{
    struct Case { TPTrackBarVs::TTrackOrientation o; int position; };
    const Case cases[] = {{TPTrackBarVs::toHorizontal, 0}, {TPTrackBarVs::toHorizontal, 5},
                          {TPTrackBarVs::toHorizontal, 10}, {TPTrackBarVs::toVertical, 0},
                          {TPTrackBarVs::toVertical, 5}, {TPTrackBarVs::toVertical, 10}};
    for (const Case& c : cases) {
        TPTrackBarVs t;
        t.setOrientation(c.o);
        // The integers are read with red in the low byte: 0x0000FF is expected as qRgb(255,0,0)
        // and 0xFF0000 as qRgb(0,0,255).
        t.setColor(0x00FF00);           // knob face and background
        t.setPosHighlightColor(0x0000FF); // red
        t.setTrackColor(0xFF0000);      // blue
        t.setPosition(c.position);
        const QImage img = grabOf(t);
        const QRect k = t.knobRect();
        EXPECT_EQ(img.pixel(k.center()), qRgb(0, 255, 0)) << c.position;
        // Highlight before the knob, plain track after it.
        const QRect track = t.trackRect();
        const bool h = c.o == TPTrackBarVs::toHorizontal;
        // Position 0 leaves no highlight to sample. The highlight is taken 2 pixels inside the
        // padding at the Min end: left on a horizontal bar, bottom on a vertical one.
        if (c.position > 0) {
            const QPoint inHighlight = h ? QPoint(t.Padding() + 2, track.center().y())
                                         : QPoint(track.center().x(), t.height() - t.Padding() - 2);
            EXPECT_EQ(img.pixel(inHighlight), qRgb(255, 0, 0)) << c.position;
        }
        // At position 10 the highlight fills the track, so plain track is only sampled below that,
        // near the Max end.
        if (c.position < 10) {
            const QPoint inTrack = h ? QPoint(t.width() - t.Padding() - 3, track.center().y())
                                     : QPoint(track.center().x(), t.Padding() + 2);
            EXPECT_EQ(img.pixel(inTrack), qRgb(0, 0, 255)) << c.position;
        }
    }
}

TEST(PTrackBar, OperatorInputWritesOnceAndPushedValuesWriteNothing)
{
    TPTrackBarVs t;
    t.setNamePerem(QStringLiteral("Уставка"));
    t.setTabStop(true);
    t.show();
    WriteLog log;
    log.watch(&t);

    QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(t.pixelOf(3), 15));
    QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(t.pixelOf(3), 15));
    // Press and release at the pixel of value 3 give exactly one write, so a click is written
    // once, not at press and again at release.
    EXPECT_EQ(log.writes, QStringList{QStringLiteral("Уставка=3")});

    QTest::keyClick(&t, Qt::Key_Right);
    // The Right key steps one unit up from 3, with its own write.
    EXPECT_EQ(log.writes.last(), QStringLiteral("Уставка=4"));

    // -130 then -110: two notches, each one step up on a horizontal bar.
    for (int delta : {-130, -110}) {
        QWheelEvent w(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&t, &w);
    }
    // From 4, two steps give 6, and the writes go from 2 to 4, one per wheel event.
    EXPECT_EQ(t.Position(), 6);
    EXPECT_EQ(log.writes.size(), 4);

    // A value from the variable, also one a formula changed on its way back.
    pushValue(&t, QStringLiteral("Уставка"), QStringLiteral("8"));
    pushValue(&t, QStringLiteral("Уставка"), QStringLiteral("57.5"));
    EXPECT_EQ(t.Position(), 10);
    EXPECT_EQ(log.writes.size(), 4);
}

TEST(PTrackBar, RangeReadsBackWhateverTheOrderOfProperties)
{
    TPTrackBarVs t;
    t.setMax(30);
    t.setMin(20);
    t.setSelEnd(28);
    t.setSelStart(22);
    t.setPosition(25);
    const auto copy = reloaded(t);
    EXPECT_EQ(copy->Min(), 20);
    EXPECT_EQ(copy->Max(), 30);
    EXPECT_EQ(copy->Position(), 25);
    EXPECT_EQ(copy->SelStart(), 22);
    EXPECT_EQ(copy->SelEnd(), 28);
    const auto thin = fromText<TPTrackBarVs>(QStringLiteral("  Thickness = 1"));
    EXPECT_EQ(thin->Thickness(), 2);
}

// ---- value states ------------------------------------------------------------

TEST(BoundPictureControls, NoValueAndBadValueLookDifferentFromAnyNumber)
{
    // Each control is bound to "V". The switch gets levels 10 and 20, so 30 is an ordinary value
    // for it too.
    std::vector<std::unique_ptr<TControl>> controls;
    controls.push_back(std::make_unique<TProgressCyl>());
    controls.push_back(std::make_unique<TPTrackBarVs>());
    controls.push_back(std::make_unique<TTrackBarVs>());
    controls.push_back(std::make_unique<TProgressBarVs>());
    auto sw = std::make_unique<TRxSwitch>();
    sw->setLoLevel(10);
    sw->setHiLevel(20);
    controls.push_back(std::move(sw));
    for (auto& c : controls) {
        c->setProperty("NamePerem", QStringLiteral("V"));
        pushValue(c.get(), QStringLiteral("V"), QStringLiteral("30"));
        (void)grabOf(*c); // polished
        // The second grab is the reference, taken after the first has let the control settle.
        const QImage value = grabOf(*c);
        // The switch has no Position, so its kept state is read from StateOn.
        const QVariant before = c->property(c->inherits("TRxSwitch") ? "StateOn" : "Position");
        pushValue(c.get(), QStringLiteral("V"), QStringLiteral("???"));
        const QImage missing = grabOf(*c);
        pushValue(c.get(), QStringLiteral("V"), QStringLiteral("??"));
        const QImage bad = grabOf(*c);
        const char* cls = c->metaObject()->className();
        EXPECT_NE(value, missing) << cls;
        EXPECT_NE(value, bad) << cls;
        EXPECT_NE(missing, bad) << cls;
        // The last state is kept, not replaced by a 0.
        EXPECT_EQ(c->property(c->inherits("TRxSwitch") ? "StateOn" : "Position"), before) << cls;
        pushValue(c.get(), QStringLiteral("V"), QStringLiteral("30"));
        // Pushing 30 again restores the exact first image, so neither state leaves a mark behind.
        EXPECT_EQ(grabOf(*c), value) << cls;
    }
}

// ---- two-glyph switch --------------------------------------------------------

TEST(RxSwitch, LevelsToggleAndEvents)
{
    struct Case { bool inRegion; const char* value; bool on; };
    // With InRegion on, the switch is on only strictly between the levels: 15 on, 10 and 20 off.
    // With it off, the result is the inverse.
    const Case cases[] = {{true, "10", false}, {true, "15", true}, {true, "20", false},
                          {false, "10", true}, {false, "15", false}, {false, "20", true}};
    for (const Case& c : cases) {
        TRxSwitch s;
        s.setLoLevel(10);
        s.setHiLevel(20);
        s.setInRegion(c.inRegion);
        // The switch starts in the opposite state, so each push has to set the state itself.
        s.setStateOn(!c.on);
        pushValue(&s, QString(), QString::fromLatin1(c.value));
        EXPECT_EQ(s.StateOn(), c.on) << c.inRegion << " " << c.value;
    }
    TRxSwitch defaults;
    pushValue(&defaults, QString(), QStringLiteral("100"));
    EXPECT_FALSE(defaults.StateOn()) << "equal limits never switch";

    TRxSwitch s;
    s.setNamePerem(QStringLiteral("V"));
    s.show();
    QSignalSpy on(&s, &TRxSwitch::On), off(&s, &TRxSwitch::Off);
    WriteLog log;
    log.watch(&s);
    s.setStateOn(false);
    // Setting the state from code emits neither On nor Off.
    EXPECT_EQ(on.count() + off.count(), 0);
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(25, 30));
    EXPECT_TRUE(s.StateOn());
    QTest::keyClick(&s, Qt::Key_Space);
    EXPECT_FALSE(s.StateOn());
    EXPECT_EQ(on.count(), 1);
    EXPECT_EQ(off.count(), 1);
    // Click and Space toggle the switch and emit one On and one Off, yet nothing is written to the
    // variable.
    EXPECT_TRUE(log.writes.isEmpty()) << "the switch only shows";
}

TEST(RxSwitch, CustomGlyphReloadsAsCustomAndTheOtherStaysOurs)
{
    TRxSwitch s;
    const QImage ownOff = s.GlyphOff()->image();
    const QImage ownOn = s.GlyphOn()->image();
    ASSERT_FALSE(ownOff.isNull());
    ASSERT_NE(ownOff, ownOn);
    QImage custom(16, 16, QImage::Format_RGB32);
    custom.fill(qRgb(200, 30, 30));
    s.GlyphOn()->setImage(custom);
    // Data becomes the single byte 0x02 once GlyphOn is custom, and only GlyphOn.Data is written
    // into the text.
    EXPECT_EQ(s.Data(), QByteArray(1, '\x02'));
    const QString text = componentText(&s);
    EXPECT_TRUE(text.contains(QStringLiteral("GlyphOn.Data")));
    EXPECT_FALSE(text.contains(QStringLiteral("GlyphOff.Data")));

    const auto copy = reloaded(s);
    EXPECT_EQ(copy->Data(), QByteArray(1, '\x02'));
    // The reloaded image is converted to RGB32 to compare against custom in its own format.
    EXPECT_EQ(copy->GlyphOn()->image().convertToFormat(QImage::Format_RGB32), custom);
    EXPECT_EQ(copy->GlyphOff()->image(), ownOff);
    EXPECT_EQ(componentText(copy.get()), text);

    // Cleared: our own glyph again, no longer custom.
    copy->GlyphOn()->clear();
    // Clearing gives back the built-in glyph and an empty Data.
    EXPECT_EQ(copy->Data(), QByteArray());
    EXPECT_EQ(copy->GlyphOn()->image(), ownOn);
}

TEST(RxSwitch, GlyphPlaceFollowsTheTextPosition)
{
    TRxSwitch s;
    s.resize(100, 100);
    s.setCaption(QStringLiteral("Ввод"));
    const QSize g = s.GlyphOff()->image().size();
    struct Case { TRxSwitch::TTextPos pos; QPoint topLeft; };
    // The glyph sits on the side away from the text and is centred on the other axis with integer
    // halves, e.g. (100 - width) / 2 across for tpNone, tpAbove and tpBelow.
    const Case cases[] = {
        {TRxSwitch::tpNone, QPoint((100 - g.width()) / 2, (100 - g.height()) / 2)},
        {TRxSwitch::tpLeft, QPoint(100 - g.width(), (100 - g.height()) / 2)},
        {TRxSwitch::tpRight, QPoint(0, (100 - g.height()) / 2)},
        {TRxSwitch::tpAbove, QPoint((100 - g.width()) / 2, 100 - g.height())},
        {TRxSwitch::tpBelow, QPoint((100 - g.width()) / 2, 0)},
    };
    for (const Case& c : cases) {
        s.setTextPosition(c.pos);
        EXPECT_EQ(s.glyphRect().topLeft(), c.topLeft) << int(c.pos);
        const QImage img = grabOf(s);
        // A lever pixel of the glyph (not its transparent colour) is drawn there.
        const QRect r = s.glyphRect();
        EXPECT_EQ(img.pixel(r.left() + 11, r.top() + 20), s.GlyphOff()->image().pixel(11, 20)) << int(c.pos);
    }
}

// ---- effect picture ----------------------------------------------------------

TEST(ImageEffects, TonesOfOnePixel)
{
    using imagefx::Tone;
    struct Case { QRgb in; Tone tone; QRgb out; };
    // Brightness adds 100 per channel, capped: 200, 100, 50 become 255, 200, 150. Contrast 255
    // leaves 0, 255 and 127 as they are.
    Tone bright; bright.brightness = 100;
    Tone contrast; contrast.contrast = 255;
    // Pure red at 255 greys to 76, about 30 percent. The posterize case fits rounding to the
    // nearest multiple of 64, capped at 255: 100→128, 31→0, 224→255.
    Tone grey; grey.grayScale = true;
    Tone post; post.posterize = 64;
    // A channel of 200 at the solarize threshold 200 comes out as 255 - 200 = 55. Invert gives 255
    // minus each channel.
    Tone solar; solar.solarize = 200;
    Tone inv; inv.invert = true;
    const Case cases[] = {
        {qRgb(200, 100, 50), bright, qRgb(255, 200, 150)},
        {qRgb(0, 255, 127), contrast, qRgb(0, 255, 127)},
        {qRgb(255, 0, 0), grey, qRgb(76, 76, 76)},
        {qRgb(100, 31, 224), post, qRgb(128, 0, 255)},
        {qRgb(200, 200, 200), solar, qRgb(55, 55, 55)},
        {qRgb(10, 20, 30), inv, qRgb(245, 235, 225)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imagefx::tonePixel(c.in, qRgb(0, 0, 0), c.tone), c.out) << std::hex << c.in;
}

TEST(ImageEffects, StructuralEffectsStayInsideThePicture)
{
    // Pixel (x, y) is (30x, 50y, 100), so every pixel in a row differs in red.
    QImage img(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            img.setPixel(x, y, qRgb(x * 30, y * 50, 100));
    // Split blur with a reach as large as the picture, emboss of one row.
    QImage blur = img.copy();
    // The blur reach equals the full width, and only the size is checked afterwards.
    imagefx::splitBlur(blur, 7);
    EXPECT_EQ(blur.size(), img.size());
    QImage row = img.copy(0, 0, 7, 1);
    imagefx::emboss(row);
    // The first pixel is averaged with the inverse of the pixel whose red is 90 (x = 3 in this
    // row): red (0 + 165) / 2 = 82, green 127, blue (100 + 155) / 2 = 127.
    EXPECT_EQ(row.pixel(0, 0), qRgb((0 + 255 - 90) / 2, (0 + 255 - 0) / 2, (100 + 155) / 2));

    QImage mosaic = img.copy();
    imagefx::mosaic(mosaic, 3);
    // Blocks of 3 take their top-left pixel. The last block row starts at y = 3 and is cut to 2
    // rows, so (3, 4) copies (3, 3).
    EXPECT_EQ(mosaic.pixel(2, 2), img.pixel(0, 0));
    EXPECT_EQ(mosaic.pixel(3, 4), img.pixel(3, 3));

    QImage big(200, 200, QImage::Format_RGB32);
    big.fill(qRgb(10, 20, 30));
    EXPECT_EQ(imagefx::tile(big, 100), 20);
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(qRgb(1, 2, 3));
    // Enlarging a single pixel to 4x4 fills every pixel, up to the far corner, with that pixel.
    EXPECT_EQ(imagefx::reduce(one, QSize(4, 4)).pixel(3, 3), qRgb(1, 2, 3));
    QImage traced = img.copy();
    imagefx::trace(traced, 3);
    QImage anti = img.copy();
    imagefx::antiAlias(anti, 2);
    // Only the antialiased border is checked. The traced image is only run.
    EXPECT_EQ(anti.pixel(0, 0), img.pixel(0, 0)) << "the border is kept";
}

TEST(OrImage, EffectsSettersAndReload)
{
    QImage src(20, 10, QImage::Format_RGB32);
    src.fill(qRgb(200, 100, 50));
    TOrImage img;
    img.PictureOriginal()->setImage(src.convertToFormat(QImage::Format_RGB888));
    img.setPicBrightness(100);
    // The brightness setting gives the same pixel as the tonePixel case, and 999 is capped at 255.
    EXPECT_EQ(img.shownImage().pixel(3, 3), qRgb(255, 200, 150));
    img.setPicBrightness(999);
    EXPECT_EQ(img.PicBrightness(), 255);

    img.setPicEmboss(true);
    img.setPicMosaic(8);
    // Setting mosaic turns emboss off, so the two are not kept together by the setters.
    EXPECT_FALSE(img.PicEmboss());
    EXPECT_EQ(img.PicMosaic(), 8);
    img.setPicMosaic(500);
    // The cap is 20 here, the width of the 20x10 picture.
    EXPECT_EQ(img.PicMosaic(), 20) << "a mosaic is at most the picture";
    img.setPicSolorize(300);
    EXPECT_EQ(img.PicSolorize(), 255);
    img.setPicPosterize(16);
    // Posterize clears solarize, and below mono noise clears colour noise.
    EXPECT_EQ(img.PicSolorize(), 0);
    img.setPicColorNoise(5);
    img.setPicMonoNoise(3);
    EXPECT_EQ(img.PicColorNoise(), 0);

    // Emboss, colour noise and posterize read back together as saved.
    TOrImage fx;
    fx.PictureOriginal()->setImage(src.convertToFormat(QImage::Format_RGB888));
    fx.setPicEmboss(true);
    fx.setPicColorNoise(40);
    fx.setPicPosterize(32);
    const auto copy = reloaded(fx);
    EXPECT_TRUE(copy->PicEmboss());
    EXPECT_EQ(copy->PicColorNoise(), 40);
    EXPECT_EQ(copy->PicPosterize(), 32);
    EXPECT_EQ(copy->shownImage(), fx.shownImage());
    EXPECT_EQ(copy->PictureOriginal()->fileBytes(), fx.PictureOriginal()->fileBytes());

    // Values in a hand-written text are capped like the setters cap them.
    const auto clamped = fromText<TOrImage>(QStringLiteral("  PicSolorize = 300\n  PicSplitBlur = 999"));
    EXPECT_EQ(clamped->PicSolorize(), 255);
    EXPECT_EQ(clamped->PicSplitBlur(), 255);
}

// A picture larger than any picture is decoded for showing (2048 a side)
// becomes a bitmap of its own size all the same: nothing of it is lost.
TEST(OrImage, LargePictureBecomesABitmapOfItsOwnSize)
{
    QImage src(3000, 1000, QImage::Format_RGB32);
    src.fill(qRgb(0, 128, 255));
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(src.save(&buf, "JPG"));
    TOrImage img;
    img.PictureOriginal()->setGraphic(QStringLiteral("TJPEGImage"), jpeg);
    EXPECT_EQ(img.PictureOriginal()->graphicClass(), QStringLiteral("TBitmap"));
    EXPECT_EQ(img.PictureOriginal()->size(), QSize(3000, 1000));
    const QByteArray bmp = img.PictureOriginal()->fileBytes();
    // At least 30 bytes keep the header reads at bytes 18 to 21 and 28 inside the array.
    ASSERT_GE(bmp.size(), 30);
    // In the standard BMP header, the width is the little-endian 32-bit value at byte 18 and the
    // bits per pixel the value at byte 28, here 3000 and 24.
    EXPECT_EQ(qFromLittleEndian<qint32>(bmp.constData() + 18), 3000);
    EXPECT_EQ(quint8(bmp[28]), 24);
    // The shown image stays within 2048 wide while the stored bitmap keeps all 3000 columns.
    EXPECT_LE(img.shownImage().width(), 2048);
}

TEST(OrImage, OtherGraphicsBecomeBitmapsAndMetafilesAreKept)
{
    QImage src(8, 8, QImage::Format_RGB32);
    src.fill(qRgb(0, 128, 255));
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    src.save(&buf, "JPG");
    TOrImage img;
    img.PictureOriginal()->setGraphic(QStringLiteral("TJPEGImage"), jpeg);
    // A small JPEG is also stored as a 24-bit bitmap, shown at its own 8x8 size.
    EXPECT_EQ(img.PictureOriginal()->graphicClass(), QStringLiteral("TBitmap"));
    const QByteArray bmp = img.PictureOriginal()->fileBytes();
    ASSERT_GE(bmp.size(), 30);
    EXPECT_EQ(quint8(bmp[28]), 24);
    EXPECT_EQ(img.shownImage().size(), QSize(8, 8));

    const QByteArray wmf = QByteArray::fromHex("d7cdc69a0000") + QByteArray(40, '\x11');
    TOrImage meta;
    meta.PictureOriginal()->setGraphic(QStringLiteral("TMetafile"), wmf);
    EXPECT_EQ(meta.PictureOriginal()->graphicClass(), QStringLiteral("TMetafile"));
    // The metafile bytes are kept exactly as given, and no raster image is shown for them.
    EXPECT_EQ(meta.PictureOriginal()->fileBytes(), wmf);
    // Grabbing with a null shown image is only checked to return.
    EXPECT_TRUE(meta.shownImage().isNull());
    (void)meta.grab();
}

