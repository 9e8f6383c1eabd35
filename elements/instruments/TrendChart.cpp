// Layout and drawing of the trend recorder: caption, value scales, the chart
// with its limit bands, grid, curves, separator bands and time labels, and
// the cursor line.
#include "AbTrend.h"

#include <Formats.h>

#include <QPaintEvent>

using namespace instruments;

namespace {

// Widths 0 and 1 both become Qt's cosmetic pen width 0, one pixel wide at any scale; larger widths
// are kept.
QPen cosmeticPen(TColor c, int width = 0)
{
    QPen pen(toQColor(c));
    pen.setWidth(width <= 1 ? 0 : width);
    return pen;
}

// A vertical or horizontal stroke from `from` up to (not including) `to`,
// as the class library's line drawing leaves the end point to the next one.
void stroke(QPainter& p, QPoint from, QPoint to)
{
    if (from == to)
        return;
    // The end is stepped one pixel back toward from; for example, (5,10) to (5,20) draws rows 10
    // to 19. Any stroke that is not vertical is shortened along x only.
    QPoint end = to;
    if (from.x() == to.x())
        end.ry() += from.y() < to.y() ? -1 : 1;
    else
        end.rx() += from.x() < to.x() ? -1 : 1;
    p.drawLine(from, end);
}

// The class library's pen mode as a raster operation of the painter; false
// for the mode that leaves the picture alone.
bool rasterOp(TAbTrend::TPenMode mode, QPainter::CompositionMode& op)
{
    using P = QPainter;
    // Maps each pen mode to a painter composition mode. pmNop and any value not listed return
    // false and leave op unchanged, so the caller keeps its default.
    switch (mode) {
    case TAbTrend::pmBlack: op = P::RasterOp_ClearDestination; return true;
    case TAbTrend::pmWhite: op = P::RasterOp_SetDestination; return true;
    case TAbTrend::pmNop: return false;
    case TAbTrend::pmNot: op = P::RasterOp_NotDestination; return true;
    case TAbTrend::pmCopy: op = P::CompositionMode_Source; return true;
    case TAbTrend::pmNotCopy: op = P::RasterOp_NotSource; return true;
    case TAbTrend::pmMergePenNot: op = P::RasterOp_SourceOrNotDestination; return true;
    case TAbTrend::pmMaskPenNot: op = P::RasterOp_SourceAndNotDestination; return true;
    case TAbTrend::pmMergeNotPen: op = P::RasterOp_NotSourceOrDestination; return true;
    case TAbTrend::pmMaskNotPen: op = P::RasterOp_NotSourceAndDestination; return true;
    case TAbTrend::pmMerge: op = P::RasterOp_SourceOrDestination; return true;
    case TAbTrend::pmNotMerge: op = P::RasterOp_NotSourceAndNotDestination; return true;
    case TAbTrend::pmMask: op = P::RasterOp_SourceAndDestination; return true;
    case TAbTrend::pmNotMask: op = P::RasterOp_NotSourceOrNotDestination; return true;
    case TAbTrend::pmXor: op = P::RasterOp_SourceXorDestination; return true;
    case TAbTrend::pmNotXor: op = P::RasterOp_NotSourceXorDestination; return true;
    }
    return false;
}

// A label on a box of the brush colour.
void boxedText(QPainter& p, int x, int y, int anchor, const QString& text, TColor textColor, TColor boxColor)
{
    int w = 0, h = 0;
    QPoint half;
    TextSize(p, text, w, h, half);
    // Anchor works as a 3×3 grid: anchor%3 picks left, centre or right, and anchor/3 picks top,
    // middle or bottom. For example, 8 places the box's bottom right corner at (x, y), and 5
    // centres it vertically to the left of x.
    const int left = anchor % 3 == 0 ? x : anchor % 3 == 1 ? x - half.x() : x - w;
    const int top = anchor / 3 == 0 ? y : anchor / 3 == 1 ? y - half.y() : y - h;
    p.fillRect(QRect(left, top, w, h), toQColor(boxColor));
    p.setPen(toQColor(textColor));
    TextOutAligned(p, x, y, anchor, text);
}

} // namespace

int TAbTrend::ZeroRow() const
{
    // For example, a chart 200 high with 13-pixel text and opDate set gives 200 - 26 - 5 = 169.
    return m_chart.height() - m_textHeight * (m_options.testFlag(opDate) ? 2 : 1) - 5;
}

bool TAbTrend::isFillChannel(int n) const
{
    return n == m_fillChannel;
}

// Channels are numbered from 1. For example, z = 169, a raw value of 1000 and 0.1 pixels per digit
// give row 69; a huge value is clamped to -2.
int TAbTrend::rowOf(const TTrendRecord& r, int n, int z) const
{
    // Far outside the range the curve leaves the chart by a pixel and no more.
    const int y = z - RoundInt(double(r.raw[n - 1]) * m_pixelsPerDigit[n - 1]);
    return ClampInt(y, -2, m_chart.height() + 1);
}

void TAbTrend::copyChart()
{
    // Guards against re-entering while an update is being requested.
    if (m_copying)
        return;
    m_copying = true;
    update(m_chartRect.toQRect());
    m_copying = false;
}

void TAbTrend::Relayout()
{
    // The flag is cleared first, so Relayout runs again only when something sets it again. An
    // empty size leaves m_frame null, and paintEvent then draws nothing.
    m_layoutDirty = false;
    const int W = width(), H = height();
    if (W <= 0 || H <= 0) {
        m_frame = QImage();
        return;
    }
    m_frame = QImage(W, H, QImage::Format_RGB32);
    QPainter p(&m_frame);
    TRect r(0, 0, W, H);
    m_bevelOuter->Draw(p, r);
    int tw = 0, th = 0;
    QPoint half;
    if (m_options.testFlag(opCaption)) {
        p.setFont(m_captionFont->toQFont(font()));
        p.setPen(toQColor(m_captionFont->Color()));
        TextOutAligned(p, W / 2, r.Top, 1, m_caption);
        // An empty caption is measured as "X", so the caption line keeps its height.
        TextSize(p, m_caption.isEmpty() ? QStringLiteral("X") : m_caption, tw, th, half);
        r.Top += th + m_bevelOuter->shownSpacing();
    } else {
        p.setFont(m_font->toQFont(font()));
        TextSize(p, QStringLiteral("X"), tw, th, half);
        // Without a caption, a line of the label font's height is still reserved above the chart.
        r.Top += th;
    }
    const int scaleTop = r.Top + m_bevelInner->TotalWidth();
    p.setFont(m_font->toQFont(font()));

    const int a = m_absScaleCh;
    const TChSettings& abs = *m_channels[a - 1];
    QString rightLabels = MakeLinearLabels(m_gridYSteps, abs.ValueFormat(), abs.ValueTo(), abs.ValueFrom());
    // Channels are numbered from 1; zero means no left-scale channel.
    const TChSettings* leftCh = m_leftScaleCh != 0 ? m_channels[m_leftScaleCh - 1] : nullptr;
    QString leftLabels = leftCh
        ? MakeLinearLabels(m_gridYSteps, leftCh->ValueFormat(), leftCh->ValueTo(), leftCh->ValueFrom())
        : MakeLinearLabels(m_gridYSteps, QStringLiteral("##0.#"), 100, 0);
    int lw = 0, rw = 0, rth = 0;
    // th is replaced here by the label height, which sets m_textHeight for the time rows and
    // ZeroRow.
    MeasureLabels(p, leftLabels, lw, th);
    MeasureLabels(p, rightLabels, rw, rth);
    m_textHeight = th;

    const int d = ClampInt(m_bevelOuter->shownSpacing(), 2, 8);
    // For example, a shown spacing of 4 gives d = 4 and g = 6; the clamps keep the tick length in
    // 2..8 and the label gap in 4..12.
    const int g = ClampInt(d + d / 2, 4, 12);
    const int rightLabelX = r.Right;
    const bool left = m_options.testFlag(opLeftScale);
    if (left)
        r.Left += lw + g;
    r.Right -= rw + g;
    const int leftAxis = r.Left, rightAxis = r.Right;
    const int rows = m_options.testFlag(opDate) ? 2 : 1;
    // Leaves one row of time labels, or two with opDate, below the value area.
    const int scaleBottom = r.Bottom - th * rows - m_bevelInner->TotalWidth() - 4;
    // f is the pixel height of the value range, and every scale factor below divides it. For
    // example, f = 300 and a span of 3000 digits give 0.1 pixels per digit.
    const int f = scaleBottom - scaleTop - 1;
    m_valueHeight = f;
    for (int i = 0; i < kChannels; ++i)
        if (m_channels[i]->DigitalSpan() != 0) // an empty range keeps its last factor
            m_pixelsPerDigit[i] = float(f) / float(m_channels[i]->DigitalSpan());
    m_limitUpper->PixelsPerPercent = float(f) / 100.0f;
    m_limitLower->PixelsPerPercent = float(f) / 100.0f;
    m_pixelsPerMille = float(f) / 1000.0f;

    // Each channel label sits on a box of the chart's background colour at the bottom outer corner
    // of its scale, using anchor 8, bottom right.
    boxedText(p, rightLabelX, r.Bottom, 8, QStringLiteral(" Ch%1 ").arg(a), abs.Color(), m_bevelInner->Color());
    if (left && m_leftScaleCh > 0)
        boxedText(p, leftAxis - g, r.Bottom, 8, QStringLiteral(" Ch%1 ").arg(m_leftScaleCh), leftCh->Color(),
                  m_bevelInner->Color());

    const QColor textColor = toQColor(m_font->Color());
    p.setPen(textColor);
    const int unitY = scaleTop - rth;
    if (left)
        TextOutAligned(p, leftAxis - g, unitY, 5, leftCh ? leftCh->ValueUnit() : QStringLiteral("%"));
    TextOutAligned(p, rightLabelX, unitY, 5, abs.ValueUnit());
    for (int k = 0; k <= m_gridYSteps; ++k) {
        // For example, f = 300 gives 0.3 pixels per mille; with 5 steps the ticks fall every 60
        // pixels from scaleTop.
        const int y = scaleTop + RoundInt(k * double(m_pixelsPerMille) * (1000.0 / m_gridYSteps));
        p.setPen(Qt::black);
        if (left)
            p.drawLine(leftAxis - d, y, leftAxis - 1, y);
        p.drawLine(rightAxis + d, y, rightAxis + 1, y);
        p.setPen(textColor);
        if (left)
            TextOutValue(p, leftAxis - g, y, 5, TakeToken(leftLabels, QLatin1Char(';')));
        TextOutValue(p, rightLabelX, y, 5, TakeToken(rightLabels, QLatin1Char(';')));
    }
    m_bevelInner->Draw(p, r);
    m_chartRect = r;
    m_chartWidth = r.width();
    p.end();

    // Once the frame is done, the chart image is rebuilt at the new rectangle's size and the
    // records and cursor are drawn on it again.
    DrawBackground(m_chartRect, true);
    if (!m_records.empty())
        DrawRecords(m_firstShown, RecordCount() - 1);
    if (m_cursorShown)
        DrawCursor();
}

void TAbTrend::DrawBackground(const TRect& rect, bool full)
{
    const QSize size(MaxInt(rect.width(), 0), MaxInt(rect.height(), 0));
    // The image is reallocated only when its size changes; a negative extent counts as zero,
    // giving a null image.
    if (m_chart.size() != size)
        m_chart = size.isEmpty() ? QImage() : QImage(size, QImage::Format_RGB32);
    const int W = size.width(), H = size.height();
    // m_drawing guards against re-entry; a null image leaves nothing to paint.
    if (W < 1 || H < 1 || m_drawing)
        return; // nothing to draw on
    m_drawing = true;
    QPainter p(&m_chart);
    const QColor back = toQColor(m_bevelInner->Color());
    if (full) {
        p.fillRect(0, 0, W, H, back);
        // z is the row of 0% on the limit scale. For example, f = 300 gives z = 300; an upper
        // limit of 80% at 3 pixels per percent gives u = 60, and a filled band covers rows -1 to
        // 60.
        const int z = RoundInt(double(m_pixelsPerMille) * 1000);
        if (m_limitUpper->Enabled()) {
            const int u = z - RoundInt(double(m_limitUpper->Value()) * m_limitUpper->PixelsPerPercent);
            p.setPen(cosmeticPen(m_limitUpper->Color()));
            p.setBrush(toQColor(m_limitUpper->Color()));
            if (m_limitUpper->Filled())
                Rectangle(p, TRect(-1, -1, W + 1, u));
            else
                p.drawLine(0, u, W - 1, u);
        }
        if (m_limitLower->Enabled()) {
            const int l = z - RoundInt(double(m_limitLower->Value()) * m_limitLower->PixelsPerPercent);
            p.setPen(cosmeticPen(m_limitLower->Color()));
            p.setBrush(toQColor(m_limitLower->Color()));
            if (!m_limitLower->Filled())
                p.drawLine(0, l, W - 1, l);
            else if (z > l)
                Rectangle(p, TRect(-1, l, W + 1, z));
        }
        p.setBrush(Qt::NoBrush);
    }
    if (m_options.testFlag(opGrid)) {
        QPen dotted = cosmeticPen(m_colorGrid);
        dotted.setDashPattern({1.0, 1.0});
        p.setPen(dotted);
        const int z = RoundInt(double(m_pixelsPerMille) * 1000);
        for (int c = 0; c <= m_gridYSteps; ++c) {
            const int y = RoundInt(c * double(m_pixelsPerMille) * (1000.0 / m_gridYSteps));
            p.drawLine(0, y, W - 1, y);
        }
        // x is 64-bit, so stepping by m_gridXPixel cannot overflow while stopping at W.
        for (qint64 x = 0; x < W; x += m_gridXPixel)
            p.drawLine(int(x), -1, int(x), z - 1);
    }
    p.end();
    m_drawing = false;
    // Zero makes the next DrawRecords draw every column again on the fresh background.
    m_drawnUpTo = 0;
}

void TAbTrend::DrawRecords(int first, int last)
{
    // Fewer than two records draw nothing.
    if (RecordCount() < 2 || m_chart.isNull())
        return;
    first = MaxInt(first, 0);
    last = MinInt(last, RecordCount() - 1);
    m_recordInfo->setFirstDisplayedRec(first);
    m_recordInfo->setLastDisplayedRec(int(qMin<qint64>(qint64(m_chartWidth) + first, last)));
    // The last column is limited by both the chart's width and the number of records after first.
    const int lastColumn = int(qMin<qint64>(m_chart.width(), qint64(last) - first));
    if (m_drawing)
        return;
    m_drawing = true;
    // The fill channel is drawn first, then the channel 7 and 8 bands, then the remaining curves
    // on top; the loop skips those already drawn so none is drawn twice.
    if (m_fillChannel > 0)
        DrawChannel(m_fillChannel, m_fillChannel);
    if (m_options.testFlag(opCh7isUL))
        DrawChannel(7, m_fillChannel);
    if (m_options.testFlag(opCh8isLL))
        DrawChannel(8, m_fillChannel);
    for (int n = 1; n <= kChannels; ++n) {
        if (isFillChannel(n) || (n == 7 && m_options.testFlag(opCh7isUL)) || (n == 8 && m_options.testFlag(opCh8isLL)))
            continue;
        DrawChannel(n, m_fillChannel);
    }

    // Separator columns and the time labels under the zero line.
    QPainter p(&m_chart);
    p.setFont(m_font->toQFont(font()));
    const int H = m_chart.height();
    const QString timeFormat = m_timeFormat.isEmpty() ? kvx::LongTimeFormat() : m_timeFormat;
    const int first0 = m_firstShown;
    // Columns start at m_drawnUpTo, so separators and labels are drawn only for columns not yet
    // drawn since the last full background.
    for (int x = MaxInt(m_drawnUpTo, 0); x <= lastColumn; ++x) {
        const qint64 i = qint64(first0) + x;
        if (i < 0 || i >= RecordCount())
            break;
        const TTrendRecord& r = m_records[size_t(i)];
        // A record whose time is 0.0 is drawn as a separator column across the whole chart.
        if (r.time == 0.0) {
            p.setPen(cosmeticPen(m_colorSeparator));
            p.drawLine(x, 0, x, H - 1);
        }
        // Labels fall every m_gridXPixel columns, except column 0. With opDate the time sits one
        // text row above the date, and anchor 7 centres each label above its y.
        if (x > 0 && x % m_gridXPixel == 0) {
            p.setPen(toQColor(m_colorTime));
            const QDateTime t = kvx::DaysToDateTime(r.time);
            if (m_options.testFlag(opDate)) {
                TextOutAligned(p, x, H - m_textHeight, 7, kvx::FormatDateTime(timeFormat, t));
                TextOutAligned(p, x, H, 7, kvx::FormatDateTime(kvx::ShortDateFormat(), t));
            } else {
                TextOutAligned(p, x, H, 7, kvx::FormatDateTime(timeFormat, t));
            }
        }
    }
    p.end();
    m_drawing = false;
    // The next call continues from this column.
    m_drawnUpTo = lastColumn;
}

void TAbTrend::DrawChannel(int n, int fillChannel)
{
    const TChSettings& ch = *m_channels[n - 1];
    if (!ch.Visible() || m_chart.isNull())
        return;
    const int count = RecordCount();
    const int x0 = MaxInt(m_drawnUpTo, 0);
    // If the drawn-up-to column points past the records, the view restarts from record 0.
    if (qint64(x0) + m_firstShown > count - 1)
        m_firstShown = 0;
    const int first = m_firstShown;
    const int lastColumn = int(qMin<qint64>(m_chart.width(), qint64(count - 1) - first));
    const int z = ZeroRow();
    const bool fill = n == fillChannel;
    const bool upper = n == 7 && m_options.testFlag(opCh7isUL);
    const bool lower = n == 8 && m_options.testFlag(opCh8isLL);
    // Channel n uses bit n-1 of the record's valid mask; for example, channel 3 uses 0x04.
    const quint8 bit = quint8(1u << (n - 1));

    QPainter p(&m_chart);
    p.setPen(cosmeticPen(ch.Color(), ch.PenWidth()));
    // The pen starts at the drawn-up-to column; a record without a value
    // lifts it, and the curve starts again at the next record with one.
    QPoint pen;
    bool down = false;
    // The fill channel and the lower band start at the zero row, the upper band at row 0, and an
    // ordinary curve at its first record's row when that record has a value.
    if (fill || lower)
        pen = QPoint(x0, z), down = true;
    else if (upper)
        pen = QPoint(x0, 0), down = true;
    else if (x0 + first < count && (m_records[size_t(x0 + first)].valid & bit))
        pen = QPoint(x0, rowOf(m_records[size_t(x0 + first)], n, z)), down = true;
    for (int x = x0; x <= lastColumn; ++x) {
        const TTrendRecord& r = m_records[size_t(first + x)];
        if (!(r.valid & bit)) {
            down = false;
            continue;
        }
        int y = rowOf(r, n, z);
        // The fill channel draws a column from the zero row up to the value, never below the zero
        // row.
        if (fill) {
            y = MinInt(y, z);
            stroke(p, QPoint(x, z), QPoint(x, y));
        } else if (upper) {
            // The upper band is drawn down from the top and stops one row short of the value.
            y = MinInt(y, z) + 1;
            stroke(p, QPoint(x, 0), QPoint(x, y));
        } else if (lower) {
            y = MinInt(y, z) - 1;
            stroke(p, QPoint(x, z), QPoint(x, y));
        } else if (down) {
            stroke(p, pen, QPoint(x, pen.y()));
            stroke(p, QPoint(x, pen.y()), QPoint(x, y));
        }
        pen = QPoint(x, y);
        down = true;
    }
}

void TAbTrend::DrawCursor()
{
    if (m_chart.isNull())
        return;
    // The cursor is drawn on a copy, so m_chart stays free of it and the next cursor position
    // starts from a clean chart.
    m_cursorChart = m_chart.copy();
    QPainter::CompositionMode op = QPainter::CompositionMode_SourceOver;
    if (rasterOp(m_penMode, op)) {
        QPainter p(&m_cursorChart);
        p.setCompositionMode(op);
        p.setPen(cosmeticPen(m_colorCursorLine));
        // The line stops 2 pixels above the time label rows.
        const int bottom = m_chart.height() - m_textHeight * (m_options.testFlag(opDate) ? 2 : 1) - 2;
        stroke(p, QPoint(m_cursorColumn, -1), QPoint(m_cursorColumn, bottom));
    }
    copyChart();
}

void TAbTrend::paintEvent(QPaintEvent*)
{
    // A stale layout or a changed widget size rebuilds the frame before anything is copied.
    if (m_layoutDirty || m_frame.size() != size())
        Relayout();
    if (m_frame.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, m_frame);
    // The cursor image is used only while the cursor is shown and its copy exists.
    const QImage& chart = m_cursorShown && !m_cursorChart.isNull() ? m_cursorChart : m_chart;
    if (!chart.isNull())
        p.drawImage(m_chartRect.Left, m_chartRect.Top, chart);
}
