#pragma once
#include "PlacedControls.h"
#include "SchemeFile.h"
#include "SchemeHost.h"
#include "SchemeModel.h"
#include "SchemeRenderer.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QMdiArea;

// The drawing surface of a scheme window: shows the window's picture and
// reports mouse presses to the window.
class TSchemeImage : public QWidget {
    Q_OBJECT
public:
    explicit TSchemeImage(QWidget* parent) : QWidget(parent) {}
    QImage& canvas() { return m_canvas; }
    const QImage& canvas() const { return m_canvas; }
    void resizeCanvas(QSize s);

signals:
    void mousePressed(QPoint pos, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QImage m_canvas;
};

// A scheme window: one mimic diagram, an MDI child of the main window.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(ISchemeHost* host, QWidget* parent = nullptr);
    ~TForm1() override;

    ISchemeHost* host() const { return m_host; }
    scheme::SchemeModel& model() { return m_model; }
    const scheme::SchemeModel& model() const { return m_model; }
    scheme::SchemePictures& pictures() { return m_pictures; }
    TSchemeImage* Image1 = nullptr;
    QFont labelFont; // font of variable labels made on this window

    // Placed controls: a later part of the window provides them; by default
    // what a file holds about them is kept and written back unchanged.
    using PlacedControlsFactory = std::function<std::unique_ptr<scheme::IPlacedControls>(TForm1&)>;
    static void setPlacedControlsFactory(PlacedControlsFactory f);
    void setPlacedControls(std::unique_ptr<scheme::IPlacedControls> c);
    scheme::IPlacedControls* placedControls() const { return m_controls.get(); }

    // Creation defaults.
    void FormCreate();

    // Rendering.
    void DrawScheme();
    void DrawElement(int e, int mode);
    void DrawGrid();
    void DrawSelectionFrame(int e);
    void DrawWirePoints(int w);
    void DrawWireGuide(int w, int segment);
    void DrawBand(QPoint a, QPoint b);
    void DrawXorFrame(const QRect& r);
    // Item drawing of alarm lists placed on the scheme.
    void DrawAlarmListItem(QPainter& p, int index, const QRect& rect, const QFont& font, const QColor& textColour) const;

    // Element table.
    int AllocateElementSlot() { return m_model.allocateElementSlot(); }
    void SetElementGeometry(int slot, int left, int top, int orientation, int kind)
    {
        m_model.setElementGeometry(slot, left, top, orientation, kind);
    }
    void DeleteElement(int n) { m_model.deleteElement(n); }
    void DeleteWire(int n) { m_model.deleteWire(n); }
    // Loads the two pictures of a picture element into its slot; false when either cannot be read.
    bool setElementPictures(int element, const QString& onPath, const QString& offPath);
    // Loads a background picture; false with the reason when it cannot be read.
    bool setBackgroundPicture(const QString& path, QString* error = nullptr);

    // Scheme file.
    bool SaveSchemeFile();      // to fileName, ".shm"
    bool SaveWebSchemeFile();   // to fileName, ".frm"
    bool LoadSchemeFile();      // from loadPath; reports failures itself
    bool loadSchemeFileQuiet(QString* error); // the same without messages
    // Takes over a scheme file already read (loadSchemeFile): false with a
    // message when its label variables do not fit; a warning in `error`
    // with true when a picture could not be read.
    bool applyLoadedScheme(scheme::SchemeFileData& data, QString* error);
    // Takes over a drawn part already read (elements, wires, matrix, window
    // settings) with its pictures; a picture that cannot be read is left out
    // with a warning. Placed controls and variables are not touched.
    void takeDrawnScheme(scheme::SchemeModel& model, QString* warning);
    // Writes the window to fileName (".shm") without messages.
    bool saveSchemeFileQuiet(QString* error);
    QString GetPanelName() const;

    // The drawn-element lookups of the variable operations.
    int findElementByName(const QString& name) const { return m_model.findElementByName(name); }

    // Scheme windows of an MDI area, least recently active first.
    static QList<TForm1*> windowsInStackOrder(QMdiArea* area);
    // Opens a scheme file the way the open command does: the first window is
    // reused while it has held no scheme, else a new one is made by `create`.
    // The new window is closed again when the file cannot be read.
    static TForm1* openScheme(ISchemeHost& host, TForm1* firstWindow, const std::function<TForm1*()>& create,
                              const QString& path);

    static const QString& SaveQuestion(); // "Соханить измененения в файле "

signals:
    // A drawn element took a new state through a write by name.
    void drawnElementWritten(int element, int oldState, int newState);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void onImagePressed(QPoint pos, Qt::MouseButton button);
    void paintOnCanvas(const std::function<void(QPainter&, scheme::SchemeRenderer&)>& f);
    bool save(const QString& extension);
    scheme::RecordingOptions recordingOptions() const;

    ISchemeHost* m_host;
    scheme::SchemeModel m_model;
    scheme::SchemePictures m_pictures;
    std::unique_ptr<scheme::IPlacedControls> m_controls;
};
