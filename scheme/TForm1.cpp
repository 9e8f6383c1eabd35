/*
 * Shows and edits one scheme: a widget holding a SchemeModel and its pictures, drawn onto a
 * fixed-size canvas image (TSchemeImage), with a TStretchHandle overlay for resizing placed
 * controls. The host (ISchemeHost) supplies the mode, zoom text, variable table, symbol pictures
 * and recording settings. Every Draw method paints through `paintOnCanvas`, which builds a
 * SchemeRenderer for the current mode and schedules a repaint. Loading reads a file into
 * SchemeFileData; `applyLoadedScheme` checks the legacy variables before anything changes, then
 * takes over the drawing and pictures, adds the variables and restores the placed controls. Saving
 * writes `engineerModel`, which puts back the states run mode changed, and asks before writing
 * over a file that was read incomplete. Closing only minimizes in run mode; in edit mode a
 * modified scheme first asks to be saved.
 */
#include "TForm1.h"

#include <Pictures.h>
#include <QFile>
#include "StretchHandle.h"
#include "VariableRecords.h"
#include "AlarmListItem.h"

#include <Dialogs.h>
#include <Formats.h>
#include <VariableTable.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include "NameRandom.h"
#include <QScreen>

using namespace scheme;

namespace {
// One factory for all windows, set by `setPlacedControlsFactory`. Each new window asks it for its
// placed-controls handler.
TForm1::PlacedControlsFactory& controlsFactory()
{
    static TForm1::PlacedControlsFactory f;
    return f;
}

// Any picture format the system can show, recognised by its content. A
// picture of a drawn element is stretched into the element's frame and is
// read at most kvx::kMaxPictureSide on a side; the background is shown at
// its own size and read at it.
QImage readPicture(const QString& path, QString* error = nullptr)
{
    return kvx::readPictureFile(path, error);
}

QImage readBackgroundPicture(const QString& path, QString* error = nullptr)
{
    return kvx::readPictureFile(path, error, /*bounded*/ false);
}
} // namespace

// The picture covers the whole widget: the window beneath it is never
// painted for it.
TSchemeImage::TSchemeImage(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSchemeImage::resizeCanvas(QSize s)
{
    // A new canvas replaces the old picture, starts white, and fixes the widget to its size.
    m_canvas = QImage(s, QImage::Format_RGB32);
    m_canvas.fill(Qt::white);
    setFixedSize(s);
}

void TSchemeImage::paintEvent(QPaintEvent* e)
{
    // Only what is to be painted: an instrument over the scheme repaints
    // the small part of the picture beneath it. When several repaint at once
    // the clip is no longer one rectangle, and Qt hands a copy of more than
    // about a hundred clipped rows to its worker threads: two wake-ups for
    // a copy that takes microseconds. Bands of a few rows stay on this thread.
    constexpr int kBandRows = 16;
    QPainter p(this);
    const QRect r = e->rect() & m_canvas.rect();
    if (r != e->rect()) // no picture yet, or not yet its size
        p.fillRect(e->rect(), palette().window());
    for (int y = r.top(); y <= r.bottom(); y += kBandRows) {
        // Example: a rect 40 rows tall from y 100 is drawn as bands 100–115, 116–131 and 132–139.
        const QRect band(r.left(), y, r.width(), qMin(kBandRows, r.bottom() + 1 - y));
        p.drawImage(band.topLeft(), m_canvas, band);
    }
}

void TSchemeImage::mousePressEvent(QMouseEvent* e)
{
    emit mousePressed(e->position().toPoint(), e->button());
}

TForm1::TForm1(ISchemeHost* host, QWidget* parent)
    : QWidget(parent), m_host(host)
{
    Q_ASSERT(host);
    Image1 = new TSchemeImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    StretchHandle1 = new TStretchHandle(this);
    // Sizes snap to the grid while it is shown.
    StretchHandle1->gridStep = [this] {
        // A hidden grid gives 1: no snapping. Zoom 0 or less counts as 100.
        if (!m_model.gridVisible)
            return 1;
        const int zoom = m_model.zoomPercent > 0 ? m_model.zoomPercent : 100;
        // Example: step 10 at zoom 150 gives 15 px; step 7 at 150 truncates to 10.
        return m_model.gridStep * zoom / 100;
    };
    // Any handle resize marks the scheme modified.
    connect(StretchHandle1, &TStretchHandle::controlsResized, this, [this] { m_model.modified = true; });
    Image1->setMouseTracking(true);
    connect(Image1, &TSchemeImage::mousePressed, this, [this](QPoint pos, Qt::MouseButton b) {
        // The press is handled first; only then does a right press clear the drag state.
        Image1MouseDown(b, pos);
        if (b == Qt::RightButton) {
            // The menu takes the release: no drag or band follows a right press.
            m_ed.buttonDown = m_ed.dragStarted = m_ed.bandActive = m_ed.labelDragging = m_ed.resizing = false;
            m_ed.dragElement = m_ed.dragWire = 0;
            if (m_imagePopup)
                m_imagePopup->popup(Image1->mapToGlobal(pos));
        }
    });
    connect(Image1, &TSchemeImage::mouseMoved, this, &TForm1::Image1MouseMove);
    connect(Image1, &TSchemeImage::mouseReleased, this, [this](QPoint pos, Qt::MouseButton b) {
        if (b == Qt::LeftButton)
            Image1MouseUp(b, pos);
    });
    buildMenus();
    // The factory may be unset or give nothing; VerbatimPlacedControls then stands in, so
    // `m_controls` is never null (`setPlacedControls` keeps this).
    if (controlsFactory())
        m_controls = controlsFactory()(*this);
    if (!m_controls)
        m_controls = std::make_unique<VerbatimPlacedControls>();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::setPlacedControlsFactory(PlacedControlsFactory f)
{
    controlsFactory() = std::move(f);
}

void TForm1::setPlacedControls(std::unique_ptr<IPlacedControls> c)
{
    m_controls = c ? std::move(c) : std::make_unique<VerbatimPlacedControls>();
}

void TForm1::FormCreate()
{
    m_model = SchemeModel(); // defaults: log intervals, grid, zoom 100, clBtnFace, refresh 1000
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The canvas is the size of the primary screen, or 1024×768 without one.
    Image1->resizeCanvas(screen ? screen->size() : QSize(1024, 768));
    // Until its first repaint the drawing shows the window's background.
    Image1->canvas().fill(toQColor(m_model.backgroundColour));
    Image1->move(0, 0);
    labelFont = font();
    labelFont.setPointSize(12);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toQColor(m_model.backgroundColour));
    setPalette(pal);
    m_model.modified = false;
    // The host renumbers its windows once this one exists.
    m_host->renumberSchemeWindows();
}

void TForm1::paintOnCanvas(const std::function<void(QPainter&, SchemeRenderer&)>& f)
{
    QPainter p(&Image1->canvas());
    // A fresh renderer for each call; symbol pictures are asked from the host by number.
    SchemeRenderer r(m_model, m_pictures, [this](int i) { return m_host->symbolPicture(i); });
    r.setEditMode(!m_host->processMode());
    f(p, r);
    p.end();
    // The canvas already holds the change; this only schedules the widget's repaint.
    Image1->update();
}

void TForm1::DrawScheme()
{
    const bool run = m_host->processMode();
    if (m_model.labelsCreated && !run)
        m_host->clearGraphSeriesTitles();
    // Example: "abc" or "-5" give zoom 100.
    int zoom = kvx::StrToIntDef(m_host->zoomText().trimmed(), 100);
    if (zoom <= 0)
        zoom = 100;
    m_model.zoomPercent = zoom;
    // A call made while the flag is cleared (another paint in progress) only stores the zoom.
    if (!m_model.repaintEnabled)
        return;
    m_model.repaintEnabled = false;
    // Run mode paints only a scheme with items; edit mode paints unless the host has an autorun
    // pending. The palette below is updated either way.
    if ((run && m_model.itemCount > 0) || (!run && !m_host->autorunPending()))
        paintOnCanvas([this, run](QPainter& p, SchemeRenderer& r) {
            r.paintAll(p, Image1->canvas().size());
            if (!run)
                paintLabelFrames(p, r);
        });
    const QColor bg = toQColor(m_model.backgroundColour);
    // The palette is set only when the colour differs.
    if (palette().color(QPalette::Window) != bg) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, bg);
        setPalette(pal);
    }
    m_model.repaintEnabled = true;
}

void TForm1::DrawElement(int e, int mode)
{
    // Capturing by reference holds because `paintOnCanvas` calls the lambda before it returns.
    paintOnCanvas([&](QPainter& p, SchemeRenderer& r) { r.drawElement(p, e, mode); });
}

void TForm1::DrawGrid()
{
    paintOnCanvas([this](QPainter& p, SchemeRenderer& r) { r.drawGrid(p, Image1->canvas().size()); });
}

void TForm1::DrawSelectionFrame(int e)
{
    paintOnCanvas([&](QPainter& p, SchemeRenderer& r) { r.drawSelectionFrame(p, e); });
}

void TForm1::DrawWirePoints(int w)
{
    paintOnCanvas([&](QPainter& p, SchemeRenderer& r) { r.drawWirePoints(p, w); });
}

void TForm1::DrawWireGuide(int w, int segment)
{
    paintOnCanvas([&](QPainter& p, SchemeRenderer& r) { r.drawWireGuide(p, w, segment, Image1->canvas().size()); });
}

void TForm1::DrawBand(QPoint a, QPoint b)
{
    paintOnCanvas([&](QPainter& p, SchemeRenderer& r) { r.drawBand(p, a, b); });
}

void TForm1::DrawXorFrame(const QRect& rect)
{
    paintOnCanvas([&](QPainter& p, SchemeRenderer& r) { r.drawXorFrame(p, rect); });
}

void TForm1::DrawAlarmListItem(QPainter& p, int index, const QRect& rect, const QFont& font, const QColor& textColour) const
{
    // `index` counts from 0, the host's alarms from 1: index 0 draws entry 1. Out-of-range indexes
    // draw nothing.
    if (index < 0 || index + 1 > m_host->alarmCount())
        return;
    drawAlarmListItem(p, rect, m_host->alarmEntry(index + 1), font, textColour);
}

QImage TForm1::readPictureFile(const QString& path, QString* error) { return readPicture(path, error); }

bool TForm1::setElementPictures(int element, const QString& onPath, const QString& offPath)
{
    if (!m_model.validElement(element))
        return false;
    // Pictures are kept per slot `pictureNo`, so elements sharing a slot share pictures. A slot
    // outside 1..MaxPictures leaves them untouched.
    const int slot = m_model.element(element).pictureNo;
    if (slot < 1 || slot > MaxPictures)
        return false;
    m_pictures.on[slot] = readPicture(onPath);
    m_pictures.off[slot] = readPicture(offPath);
    // Both files are read even if the first fails; true only when both gave a picture.
    return !m_pictures.on[slot].isNull() && !m_pictures.off[slot].isNull();
}

bool TForm1::setBackgroundPicture(const QString& path, QString* error)
{
    QString err;
    QImage img = readBackgroundPicture(path, &err);
    // On failure the old background and the model stay as they were; `error` is written only then.
    if (img.isNull()) {
        if (error)
            *error = err;
        return false;
    }
    m_pictures.background = img;
    m_model.backgroundPictureName = path;
    m_model.backgroundPicturePath = path;
    m_model.hasBackgroundPicture = true;
    return true;
}

RecordingOptions TForm1::recordingOptions() const
{
    RecordingOptions r;
    r.sheetVariableCount = m_host->sheetVariableCount();
    r.textElementCount = m_host->textElementCount();
    r.sheetIntervalMs = m_host->sheetIntervalMs();
    r.logFileName = m_host->recordingFileName();
    return r;
}

QList<TForm1::SlotState> TForm1::slotStates() const
{
    QList<SlotState> out;
    // Entry i−1 describes element i.
    out.reserve(m_model.elementCount);
    for (int i = 1; i <= m_model.elementCount; ++i) {
        const ret& e = m_model.element(i);
        out.append({e.used, e.kind, e.state});
    }
    return out;
}

SchemeModel TForm1::engineerModel() const
{
    SchemeModel m = m_model;
    // Example: element 3 was 0 at run start and 1 at run end, and is still 1 → it is written as 0.
    // A later change of its state, use or kind keeps the current state.
    if (m_runEndStates.isEmpty())
        return m;
    // An element that run mode switched, and that nobody switched since,
    // is written in the state the engineer left it in.
    for (int i = 1; i <= m.elementCount && i <= m_runStartStates.size() && i <= m_runEndStates.size(); ++i) {
        const SlotState& before = m_runStartStates[i - 1];
        const SlotState& after = m_runEndStates[i - 1];
        ret& e = m.element(i);
        if (before.used == after.used && before.kind == after.kind && e.used == after.used && e.kind == after.kind
            && e.state == after.state)
            e.state = before.state;
    }
    return m;
}

void TForm1::noteRunStart()
{
    // Snapshots the engineer's states, so a second run started without edits does not record the
    // first run's leftovers.
    const SchemeModel m = engineerModel();
    m_runStartStates.clear();
    for (int i = 1; i <= m.elementCount; ++i)
        m_runStartStates.append({m.element(i).used, m.element(i).kind, m.element(i).state});
    // With no end snapshot, `engineerModel` gives the model as it stands until the run ends.
    m_runEndStates.clear();
    m_controls->noteRunStart();
}

void TForm1::noteRunEnd()
{
    m_runEndStates = slotStates();
    m_controls->noteRunEnd();
}

namespace {
bool sameFile(const QString& a, const QString& b)
{
    // Canonical paths (links and ".." resolved) when both files exist; otherwise the absolute
    // paths are compared as text.
    const QFileInfo x(a), y(b);
    if (x.exists() && y.exists())
        return x.canonicalFilePath() == y.canonicalFilePath();
    return x.absoluteFilePath() == y.absoluteFilePath();
}
} // namespace

TForm1::OverIncomplete TForm1::askBeforeWritingOver(const QString& target)
{
    // Asks only when the target is the file that was read incomplete.
    if (m_fileLacks.isEmpty() || !sameFile(target, m_lackingFile))
        return OverIncomplete::Write;
    const QString lacks = m_fileLacks.size() == 1
                              ? QStringLiteral("в нём не было блока %1").arg(m_fileLacks.first())
                              : QStringLiteral("в нём не было блоков: %1").arg(m_fileLacks.join(QStringLiteral(", ")));
    const int answer = kvx::dialogs().messageBox(
        QStringLiteral("Файл схемы %1 был прочитан неполным: %2.\nЗаписать в него схему «%3» целиком? "
                       "«Нет» оставит файл как есть.")
            .arg(QDir::toNativeSeparators(m_lackingFile), lacks, m_model.schemeName),
        QString(), kvx::MsgIcon::Warning, kvx::MbYes | kvx::MbNo);
    // Any answer but Yes keeps the file. Yes clears the record, so later saves do not ask.
    if (answer != kvx::MbYes)
        return OverIncomplete::Keep;
    m_fileLacks.clear();
    return OverIncomplete::Write;
}

bool TForm1::writeSchemeFile(const QString& extension, QString* error, QStringList* made)
{
    SchemeModel m = engineerModel();
    // The save may set the file name and folder in the copy; both come back to the window even on
    // failure.
    const bool ok = saveSchemeFile(m, extension, recordingOptions(), m_controls.get(), error, made);
    m_model.fileName = m.fileName;
    m_model.savedFolder = m.savedFolder;
    if (ok) {
        m_model.modified = false;
        // A successful write to the incomplete file makes it whole.
        if (sameFile(m.fileName, m_lackingFile))
            m_fileLacks.clear(); // the file is whole now
    }
    return ok;
}

bool TForm1::save(const QString& extension)
{
    // Keep also returns true; this flag tells callers whether anything was written.
    m_lastSaveWrote = false;
    QString target = m_model.fileName;
    // The target only decides whether to ask. Example: "plant" with ".frm" becomes "plant.frm".
    // The test is case-sensitive, so "plant.SHM" still gets ".shm".
    if (!target.isEmpty() && !target.endsWith(extension, Qt::CaseSensitive))
        target += extension;
    // A window without a file name is never asked.
    if (!target.isEmpty() && askBeforeWritingOver(target) == OverIncomplete::Keep)
        return true; // the file stays as it is; the window keeps its changes
    QString err;
    if (writeSchemeFile(extension, &err)) {
        m_lastSaveWrote = true;
        return true;
    }
    // The previous file is untouched and the window stays marked as modified.
    m_model.modified = true;
    // The answer is not used; both buttons just close the message.
    kvx::dialogs().messageBox(QStringLiteral("Ошибка записи в файл!") + (err.isEmpty() ? QString() : QStringLiteral("\n") + err),
                              QString(), kvx::MsgIcon::Error, kvx::MbYes | kvx::MbNo);
    return false;
}

bool TForm1::saveSchemeFileQuiet(QString* error, QStringList* made)
{
    // No dialogs and no incomplete-file question.
    if (writeSchemeFile(QStringLiteral(".shm"), error, made))
        return true;
    m_model.modified = true;
    return false;
}

bool TForm1::SaveSchemeFile()
{
    return save(QStringLiteral(".shm"));
}

bool TForm1::SaveWebSchemeFile()
{
    return save(QStringLiteral(".frm"));
}

bool TForm1::loadSchemeFileQuiet(QString* error)
{
    auto data = std::make_unique<SchemeFileData>();
    QString err;
    if (loadSchemeFile(m_model.loadPath, *data, &err))
        return applyLoadedScheme(*data, error);
    if (error)
        *error = err;
    // Even a failed read renumbers the windows and rebuilds the graph lists, as `finish` does
    // after a load.
    m_host->renumberSchemeWindows();
    m_host->rebuildGraphVariableLists();
    return false;
}

void TForm1::takeDrawnScheme(SchemeModel& m, QString* warning)
{
    // Pictures.
    SchemePictures pictures;
    if (m.hasBackgroundPicture) {
        QString why;
        pictures.background = readBackgroundPicture(m.backgroundPicturePath, &why);
        // An unreadable background does not fail the load: the flag is cleared and a warning is
        // returned.
        if (pictures.background.isNull()) {
            m.hasBackgroundPicture = false;
            if (warning)
                *warning = QStringLiteral("Не удалось загрузить рисунок фона %1: %2").arg(m.backgroundPicturePath, why);
        }
    }
    for (int i = 1; i <= m.elementCount; ++i) {
        const ret& e = m.element(i);
        // A picture number outside the window's picture slots loads no pictures.
        if (e.kind == Kind::Picture && e.pictureNo >= 1 && e.pictureNo <= MaxPictures && !e.pictureOn.isEmpty()
            && !e.pictureOff.isEmpty()) {
            pictures.on[e.pictureNo] = readPicture(e.pictureOn);
            pictures.off[e.pictureNo] = readPicture(e.pictureOff);
        }
    }
    // The window takes it over. Settings that the file does not hold stay.
    const SchemeModel old = m_model;
    m.fileName = old.fileName;
    m.gridColour = old.gridColour;
    m.gridStep = old.gridStep;
    m.gridVisible = old.gridVisible;
    m.zoomPercent = old.zoomPercent;
    m.nodeCounter = old.nodeCounter;
    m.labelCounter = old.labelCounter;
    m.labelsCreated = old.labelsCreated;
    m.savedFolder = old.savedFolder;
    // The item count is recomputed from the loaded elements.
    m.itemCount = m.countOwnItems();
    m_model = m;
    m_pictures = std::move(pictures);
    // The drawing shows the scheme's background even before (or without)
    // a repaint, never what the window showed before.
    Image1->canvas().fill(toQColor(m_model.backgroundColour));
    Image1->update();
}

bool TForm1::applyLoadedScheme(SchemeFileData& loaded, QString* error)
{
    // Runs on every return path, success or failure.
    auto finish = [this](bool ok) {
        m_host->renumberSchemeWindows();
        m_host->rebuildGraphVariableLists();
        return ok;
    };
    auto fail = [&](const QString& e) {
        if (error)
            *error = e;
        return finish(false);
    };
    SchemeFileData* data = &loaded;
    // Label variables of the older form of the file go into the variable table.
    VariableTable& vars = m_host->variables();
    // Checked before anything changes. Example: with 2 places free and 3 legacy variables, the
    // load is refused, with 3 and 2 in the message.
    if (vars.count() + data->legacyVariables.size() > VariableTable::Capacity)
        return fail(QStringLiteral("переменных в файле %1, свободных мест в таблице переменных %2")
                        .arg(data->legacyVariables.size())
                        .arg(VariableTable::Capacity - vars.count()));
    // All names are checked before any is added, so a bad name leaves the table and the window
    // unchanged.
    for (const LegacyVariableRecord& v : data->legacyVariables) {
        const QString bad = VariableTable::checkName(v.perem);
        if (!bad.isEmpty())
            return fail(bad);
    }
    QString warning;
    // From here on nothing fails. The missing-block record is replaced, and run snapshots of the
    // previous scheme are dropped.
    m_lackingFile = data->model.loadPath;
    m_fileLacks = data->missingBlocks;
    m_runStartStates.clear();
    m_runEndStates.clear();
    takeDrawnScheme(data->model, &warning);
    for (const LegacyVariableRecord& v : data->legacyVariables) {
        Tx2 t;
        fillFromLegacyRecord(t, v);
        // The script is set after `fillFromLegacyRecord` fills the record.
        t.Script = v.script;
        vars.add(t);
    }
    m_host->setRecordingCounts(data->recording.sheetVariableCount, data->recording.textElementCount,
                               data->recording.sheetIntervalMs);
    m_controls->restoreFromLoad(m_model.schemeFolder, data->bareTrackBars, data->legacyComponents, data->controls);
    // Notes follow the picture warning, one per line.
    for (const QString& notes : {data->incompletenessNote(), m_controls->loadNotes()})
        if (!notes.isEmpty())
            warning += (warning.isEmpty() ? QString() : QStringLiteral("\n")) + notes;
    // Warnings come back through `error` with a true result; `LoadSchemeFile` shows them as a
    // warning.
    if (!warning.isEmpty() && error)
        *error = warning;
    return finish(true);
}

bool TForm1::LoadSchemeFile()
{
    QString err;
    if (!loadSchemeFileQuiet(&err)) {
        kvx::dialogs().messageBox(QStringLiteral("Ошибка в открытии файла!\n") + err, QString(), kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    // Text after a success holds only warnings.
    if (!err.isEmpty())
        kvx::dialogs().messageBox(err, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
    return true;
}

QString TForm1::GetPanelName() const
{
    if (!windowTitle().isEmpty())
        return windowTitle();
    // Without a title, each call makes a new random name.
    return QStringLiteral("Panel") + QString::number(kvx::nameRandom().bounded(5692));
}

const QString& TForm1::SaveQuestion()
{
    // Static, so the returned reference stays valid.
    static const QString q = QStringLiteral("Сохранить изменения в файле ");
    return q;
}

TForm1::CloseAnswer TForm1::askToSaveBeforeClose(QString& target)
{
    const int answer = kvx::dialogs().messageBox(SaveQuestion() + m_model.schemeName + QStringLiteral(" ?"), QString(),
                                                 kvx::MsgIcon::Information, kvx::MbYes | kvx::MbNo | kvx::MbCancel);
    if (answer == kvx::MbNo)
        return CloseAnswer::Discard;
    // Cancel, or closing the box, keeps the window open.
    if (answer != kvx::MbYes)
        return CloseAnswer::Cancel;
    // A window with a file of its own (opened, or read with its project) is
    // saved there; only a window that never had one asks where.
    target = m_model.fileName;
    if (target.isEmpty())
        target = kvx::dialogs().saveFileName(QString(), QString(), QStringLiteral("Схема (*.shm)"));
    return target.isEmpty() ? CloseAnswer::Cancel : CloseAnswer::Save;
}

bool TForm1::saveBeforeClose(const QString& target)
{
    const QString before = m_model.fileName;
    // `SaveSchemeFile` writes to `m_model.fileName`, so the target goes there first.
    m_model.fileName = target;
    if (SaveSchemeFile())
        return true;
    // A place that could not be written is not kept: the next close asks again.
    m_model.fileName = before;
    return false;
}

void TForm1::closeEvent(QCloseEvent* e)
{
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    // In run mode there is no save question at all.
    if (m_host->processMode()) {
        // In run mode a scheme window is only minimized.
        e->ignore();
        if (sub)
            sub->showMinimized();
        return;
    }
    if (m_model.modified) {
        QString target;
        const CloseAnswer answer = askToSaveBeforeClose(target);
        // A failed save has already shown its error; the window stays open.
        if (answer == CloseAnswer::Cancel || (answer == CloseAnswer::Save && !saveBeforeClose(target))) {
            e->ignore(); // not saved: the window stays open
            return;
        }
    }
    // In edit mode a closed window is freed.
    if (sub)
        sub->setAttribute(Qt::WA_DeleteOnClose);
    else
        setAttribute(Qt::WA_DeleteOnClose);
    e->accept();
}

void TForm1::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
}

QList<TForm1*> TForm1::windowsInStackOrder(QMdiArea* area)
{
    QList<TForm1*> out;
    if (!area)
        return out;
    // Qt lists the least recently activated window first; subwindows holding other widgets are
    // skipped.
    for (QMdiSubWindow* s : area->subWindowList(QMdiArea::ActivationHistoryOrder))
        if (auto* f = qobject_cast<TForm1*>(s->widget()))
            out.append(f);
    return out;
}

TForm1* TForm1::openScheme(ISchemeHost& host, TForm1* firstWindow, const std::function<TForm1*()>& create,
                           const QString& path)
{
    // The first window is reused only while the host reports it unused.
    const bool reuse = firstWindow && !host.firstWindowUsed();
    TForm1* w = reuse ? firstWindow : (create ? create() : nullptr);
    if (!w)
        return nullptr;
    w->model().loadPath = path;
    if (!w->LoadSchemeFile()) {
        // A newly created window is deleted later together with its subwindow; a reused first
        // window stays.
        if (!reuse) {
            if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
                sub->deleteLater();
            else
                w->deleteLater();
        }
        return nullptr;
    }
    host.setFirstWindowUsed(true);
    // The file name is set only after a successful load, so later saves go to the opened file.
    w->model().fileName = path;
    host.setLastSchemePath(path);
    w->setWindowTitle(w->model().schemeName);
    // Applies the zoom and paints the loaded scheme.
    w->DrawScheme();
    return w;
}
