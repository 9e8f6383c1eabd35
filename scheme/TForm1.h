#pragma once
#include "PlacedControls.h"
#include "SchemeDialogs.h"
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
class QMenu;
class QAction;

// The drawing surface of a scheme window: shows the window's picture and
// reports mouse presses to the window.
class TSchemeImage : public QWidget {
    Q_OBJECT
public:
    explicit TSchemeImage(QWidget* parent);
    QImage& canvas() { return m_canvas; }
    const QImage& canvas() const { return m_canvas; }
    void resizeCanvas(QSize s);

signals:
    void mousePressed(QPoint pos, Qt::MouseButton button);
    void mouseMoved(QPoint pos);
    void mouseReleased(QPoint pos, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QImage m_canvas;
};

// A scheme window: one mimic diagram, an MDI child of the main window.
class TStretchHandle;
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
    void DrawXorFrame(const QRect& r); // in scheme units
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

    // ---- Editing with the mouse (scheme units: pixels at zoom 100) ----
    void Image1MouseDown(Qt::MouseButton button, QPoint pos);
    void Image1MouseMove(QPoint pos);
    void Image1MouseUp(Qt::MouseButton button, QPoint pos);
    QPoint toScheme(QPoint pos) const; // halves to even
    int HitLabel(int x, int y) const;  // variable index, 0 none
    int HitElement(int x, int y) const { return m_model.hitElement(x, y, m_host->processMode()); }
    // Places a tool code at (x, y): drawn element codes below 100, controls above.
    bool PlaceTool(int x, int y, int code);
    void CreateLabel(int x, int y, const QString& text, qint32 colour, int n);
    void MoveLabel(int x, int y, int label);
    void DeleteLabel(int n);
    void DeleteSelection();
    void RotateElement();
    void SelectByBand();
    void MeasureVariableLabel(int n);
    // The grab handles: the selected controls (the last band's, the one just
    // dropped, the ones just pasted), marked on the window in edit mode.
    TStretchHandle* StretchHandle1 = nullptr;
    void attachGrab(QObject* c);
    // The placed control the element commands act on.
    QPointer<QObject> currentComponent;
    // Edit mode: `c` becomes the selection alone (its grab handles shown,
    // the object editor on it, no drawn element, wire or label selected) and
    // the control the element commands act on. A press on a placed control
    // does this; so do placing one and dropping one.
    void SelectComponent(QObject* c);
    // The last choice made on the window was that control (its popup, a
    // drop after a drag), not a press on the drawing surface.
    bool controlChosen() const { return m_ed.controlChosen; }
    // Position in the main window's list of child windows, as last renumbered.
    qint32 windowNumber = 0;
    // Where the last mouse press on the drawing surface was (widget pixels).
    QPoint lastPress() const { return m_ed.rawPress; }

    // ---- Placed controls ----
    void DisableComponentDragging();
    void EnableComponentDragging();
    // A control was dropped after a drag in edit mode.
    void ComponentEndDock(QObject* c);
    // The popup of a placed control.
    void TrackBar1ContextPopup(QObject* c, QPoint globalPos);
    // One-unit moves of the selected label or drawn element (dx, dy); true when one moved.
    bool NudgeSelection(int dx, int dy);
    void SetZoom(int percent);

    // ---- Element dialogs ----
    void EditVariable(int n);
    void ShowSetPoint(int n);
    void EditElement(int e);
    static void setSchemeDialogs(scheme::ISchemeDialogs* d);
    static scheme::ISchemeDialogs* schemeDialogs();

    // Every control of every scheme window bound to `oldName` (NamePerem,
    // NamePeremTU, NamePerem2..8) takes `newName`.
    static void RenameBoundVariable(ISchemeHost& host, const QString& oldName, const QString& newName);

    // ---- Popup menus ----
    QMenu* PopupMenu1 = nullptr; // wire
    QMenu* PopElem = nullptr;    // drawn element
    QMenu* Pogst = nullptr;      // substation
    QMenu* Redt = nullptr;       // label
    QMenu* Rsl10 = nullptr;      // set-point label
    QMenu* Holst = nullptr;
    QMenu* ObjPr = nullptr;      // placed controls and the bare surface
    QMenu* ObjPr2 = nullptr;
    QMenu* SvObj = nullptr;
    QMenu* Trend = nullptr;
    // The menu of the drawing surface chosen at the last press.
    QMenu* imagePopup() const { return m_imagePopup; }
    // An item of a menu by its text; nullptr when none.
    static QAction* menuItem(QMenu* menu, const QString& text);
    void N1Click();  // "Cвойст&ва Элемента"
    void N2Click();  // "Это закоротка"
    void N3Click();  // "Это  линия"
    void N5Click();  // "Редактировать текст"
    void N6Click();  // "Свойства подстанции"
    void N7Click();  // "Зайти на эту подстанцию"
    void N8Click();  // "Параметры линии" (web schemes)
    void N9Click();  // "Редактировать  числовые значения"
    void N10Click(); // "Редактировать цвет и шрифт"
    void N14Click(); // "Общие свойства"
    void N15Click(); // "Редактор свойств"
    void N17Click(); // "Удалить"
    void N18Click(); // "Специальные свойства"
    void N19Click(); // "Редактировать переменную"
    void N20Click(); // "История изменения"
    void N13Click(); // "Свойства тренда"
    // "Редактировать переменную" of the element menu; the main window installs it.
    static void setEditObjectVariable(std::function<void(TForm1&)> f);
    // Loads the two pictures of a picture element into its slot; false when either cannot be read.
    bool setElementPictures(int element, const QString& onPath, const QString& offPath);
    // A picture file as the window reads it (format by content); null with the reason when it cannot.
    static QImage readPictureFile(const QString& path, QString* error = nullptr);
    // Loads a background picture; false with the reason when it cannot be read.
    bool setBackgroundPicture(const QString& path, QString* error = nullptr);

    // Scheme file.
    bool SaveSchemeFile();      // to fileName, ".shm"
    bool SaveWebSchemeFile();   // to fileName, ".frm"
    // The last of these wrote the file (false: it failed, or the answer to
    // the question about a file read incomplete kept that file as it is).
    bool lastSaveWrote() const { return m_lastSaveWrote; }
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
    // Writes the window to fileName (".shm") without messages. The files
    // and folders the write made (not those it wrote over) are appended to
    // `made`, whether it succeeds or not.
    bool saveSchemeFileQuiet(QString* error, QStringList* made = nullptr);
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

    // A file read without some of its blocks (an older file ends between
    // blocks): the first save over that file asks first. Write: it is
    // written whole; Keep: the file stays as it is and nothing is written.
    enum class OverIncomplete { Write, Keep };
    OverIncomplete askBeforeWritingOver(const QString& target);
    // Run mode shows values on the scheme (captions, pictures, switch
    // states); what it leaves there is not the engineer's. Noted at the start
    // and at the end of run mode, so that a save writes the engineer's
    // content with what was changed after the run.
    void noteRunStart();
    void noteRunEnd();
    // The drawn part as a save writes it: switch states as the engineer left them.
    scheme::SchemeModel engineerModel() const;

    static const QString& SaveQuestion(); // "Сохранить изменения в файле "

    // The question asked before a modified window closes in edit mode.
    // Save: the file to write is in `target` (the window's own file, else
    // the one the operator chose); Cancel also when the file dialog was cancelled.
    enum class CloseAnswer { Save, Discard, Cancel };
    CloseAnswer askToSaveBeforeClose(QString& target);
    // Writes the window to `target` as the answer Save asks; false (told) when it failed.
    bool saveBeforeClose(const QString& target);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct EditorState {
        bool buttonDown = false, dragStarted = false;
        int dragElement = 0;
        QPoint dragOffset;
        int resizeHandle = 0, resizeElement = 0;
        bool resizing = false;
        int dragWire = 0, dragSegment = 0, hoverWire = 0, hoverSegment = 0;
        int draggedLabel = 0;
        bool labelDragging = false;
        QRect labelAtPress;
        bool bandActive = false;
        QPoint bandStart, bandEnd, bandLast;
        bool bandDrawn = false;
        QList<int> groupElements;
        bool groupSelected = false;
        QPoint rawPress;
        bool imageHit = false; // the last press hit nothing but the surface
        bool controlChosen = false; // see controlChosen()
        QByteArray contentAtPress;  // the drawn part's file text when the button went down
    };
    // The drawn part of the file (header, elements, wires, matrix, options)
    // as a save would write it.
    QByteArray drawnContent() const;
    // Marks the window modified when a press changed that content.
    void noteDrawnEdit();
    void buildMenus();
    void chooseImagePopup();
    void updateCursor(int x, int y);
    void placePictureElement(int x, int y);
    int newLabelVariable();
    void editWholeComponentText();
    EditorState m_ed;
    QMenu* m_imagePopup = nullptr;
    void paintOnCanvas(const std::function<void(QPainter&, scheme::SchemeRenderer&)>& f);
    // Edit mode: the rectangle and text of every shown variable label.
    void paintLabelFrames(QPainter& p, scheme::SchemeRenderer& r);
    bool save(const QString& extension);
    bool m_lastSaveWrote = false;
    // Writes the engineer's content to fileName (with `extension`); no messages.
    bool writeSchemeFile(const QString& extension, QString* error, QStringList* made = nullptr);
    scheme::RecordingOptions recordingOptions() const;

    ISchemeHost* m_host;
    scheme::SchemeModel m_model;
    scheme::SchemePictures m_pictures;
    std::unique_ptr<scheme::IPlacedControls> m_controls;
    // The blocks the file read into this window lacked, and that file.
    QStringList m_fileLacks;
    QString m_lackingFile;
    // Per element slot: whether used, its kind and its switching state, at
    // the start and at the end of the last run (empty before any run).
    struct SlotState {
        quint8 used = 0;
        qint32 kind = 0;
        qint32 state = 0;
        bool operator==(const SlotState&) const = default;
    };
    QList<SlotState> m_runStartStates, m_runEndStates;
    QList<SlotState> slotStates() const;
};
