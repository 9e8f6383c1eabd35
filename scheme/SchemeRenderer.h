#pragma once
#include "SchemeModel.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>
#include <vector>

class QPainter;

namespace scheme {

QColor toQColor(qint32 colour);
// What a drawn element whose state is not known ("???", "??") is drawn in.
QColor unknownStateColour();

// Pictures of one scheme window: background and the on/off pictures of
// picture elements, addressed by picture slot 1..MaxPictures.
struct SchemePictures {
    SchemePictures() : on(MaxPictures + 1), off(MaxPictures + 1) {}
    QImage background;
    std::vector<QImage> on, off;
    void clear() { *this = SchemePictures(); }
};

// Draws what a scheme window draws itself: background, grid, background
// picture, wires and drawn elements, and the editor's marks. Coordinates are
// scheme units, drawn at round(c x zoom / 100) with halves to even.
class SchemeRenderer {
public:
    using SymbolSource = std::function<QImage(int index)>;

    SchemeRenderer(const SchemeModel& model, const SchemePictures& pictures, SymbolSource symbols = {});

    void setEditMode(bool edit) { m_edit = edit; }

    // The whole drawing onto an image-sized canvas.
    void paintAll(QPainter& p, QSize canvas);

    void drawGrid(QPainter& p, QSize canvas);
    void drawWires(QPainter& p);
    // mode 2 draws; 1 also frames a symbol element; 3 erases a symbol element.
    void drawElement(QPainter& p, int e, int mode);
    void drawSelectionFrame(QPainter& p, int e);
    void drawWirePoints(QPainter& p, int w);
    void drawWireGuide(QPainter& p, int w, int segment, QSize canvas);
    void drawBand(QPainter& p, QPoint a, QPoint b);
    void drawXorFrame(QPainter& p, const QRect& r);

    int z(double c) const;

private:
    void setStateColour(QPainter& p, qint32 colourState, bool brushToo);
    void rect(QPainter& p, double x1, double y1, double x2, double y2, bool zoom = true);
    // The same outlined with a pen of two pixels, within the same pixels.
    void boldRect(QPainter& p, double x1, double y1, double x2, double y2);
    void ellipse(QPainter& p, double x1, double y1, double x2, double y2);
    void line(QPainter& p, double xa, double ya, double xb, double yb, bool zoom = true);
    void chevrons(QPainter& p, double x, double y, qint32 colourState, int direction);
    void windingSymbol(QPainter& p, int kind, double x, double y, double size, qint32 colourState);
    void drawBreaker(QPainter& p, const ret& e, double x1, double y1, double x2, double y2);
    void drawDisconnector(QPainter& p, const ret& e);
    void drawTransformer(QPainter& p, const ret& e);
    void drawPictureElement(QPainter& p, const ret& e);
    void drawSymbol(QPainter& p, const ret& e, int n, int mode);

    const SchemeModel& m;
    const SchemePictures& m_pictures;
    SymbolSource m_symbols;
    bool m_edit = true;
};

} // namespace scheme
