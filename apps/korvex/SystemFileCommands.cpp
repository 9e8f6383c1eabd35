/*
 * Saves and opens the whole-system file: every scheme window's model plus the runtime's variable
 * table, turned into text by scheme::writeSystemText and parsed back by scheme::readSystemText.
 * Saving first copies each window's pictures into the target folder, then writes the text
 * atomically, and clears each model's `modified` flag only once the write has succeeded. Loading
 * parses the file and checks every variable name before anything changes. It then resolves picture
 * paths against the file's folder, replaces the variable table, creates one window per stored
 * model and redraws them all. Problems that do not stop the load are collected as warnings in
 * `message`.
 */
#include "SystemFileCommands.h"
#include <FailureWords.h>

#include "ChangePipeline.h"
#include "Runtime.h"
#include "SystemFile.h"
#include "TForm1.h"
#include "TMain.h"
#include "VariableRecords.h"

#include <Paths.h>
#include <TextFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMdiArea>
#include <QMdiSubWindow>

Q_LOGGING_CATEGORY(lcSystemFile, "korvex.systemfile")

namespace korvex {

bool saveSystemFile(TMain* main, const QString& path, QString* message)
{
    const QString shown = QDir::toNativeSeparators(path);
    // Stores the text when the caller asked for it, logs it and yields false, so each failure path
    // can simply `return fail(...)`.
    auto fail = [&](const QString& m) {
        if (message)
            *message = m;
        qCWarning(lcSystemFile, "%s", qUtf8Printable(m));
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    const QList<TForm1*> windows = TForm1::windowsInStackOrder(main->mdiArea());
    QList<const scheme::SchemeModel*> models;
    for (TForm1* w : windows) {
        QString err;
        // A failed picture copy stops the save before the file is written, so the previous file
        // stays as it was; pictures of windows handled earlier in the loop are already copied.
        if (!scheme::copyPicturesInto(w->model(), folder, &err))
            return fail(QStringLiteral("Файл %1 не записан: окно «%2», рисунки не скопированы: %3")
                            .arg(shown, w->windowTitle(), kvx::afterColon(err)));
        models << &w->model();
    }
    const VariableTable& vars = main->runtime().vars();
    QList<scheme::LegacyVariableRecord> table;
    table.reserve(vars.count());
    // Variable indexes run from 1 to count, so the records follow table order; an empty table
    // writes no records.
    for (int i = 1; i <= vars.count(); ++i)
        table << scheme::legacyRecordOf(vars.at(i));
    QString err;
    if (!kvx::writeFileAtomically(path, scheme::writeSystemText(models, table), &err))
        return fail(QStringLiteral("Файл %1 не записан: %2").arg(shown, kvx::afterColon(err)));
    // Cleared only after a successful write, so a failed save leaves every `modified` flag as it
    // was.
    for (TForm1* w : windows)
        w->model().modified = false;
    qCInfo(lcSystemFile, "%s saved: %d windows, %d variables", qUtf8Printable(path), int(windows.size()),
           vars.count());
    return true;
}

bool loadSystemFile(TMain* main, const QString& path, QString* message, const std::function<TForm1*()>& createWindow)
{
    const QString shown = QDir::toNativeSeparators(path);
    auto say = [&](const QString& m) {
        if (message)
            *message = m;
    };
    // Only a regular file is read: a pipe in its place is refused at once.
    QByteArray bytes;
    QString why;
    if (!kvx::readFileBytes(path, bytes, -1, &why)) {
        say(QStringLiteral("Файл %1 не открыт: %2").arg(shown, why));
        return false;
    }
    scheme::SystemFileData data;
    QString err;
    if (!scheme::readSystemText(bytes, data, &err)) {
        say(QStringLiteral("Файл %1 не открыт, он повреждён: %2").arg(shown, err));
        qCWarning(lcSystemFile, "%s refused: %s", qUtf8Printable(path), qUtf8Printable(err));
        return false;
    }
    // Every name is checked before any state changes; a single bad name refuses the whole file.
    for (const scheme::LegacyVariableRecord& v : data.variables) {
        const QString bad = VariableTable::checkName(v.perem);
        if (!bad.isEmpty()) {
            say(QStringLiteral("Файл %1 не открыт, он повреждён: переменная «%2»: %3").arg(shown, v.perem, bad));
            return false;
        }
    }

    // Pictures are looked up beside the file; one that is missing leaves its
    // element or background empty and is named.
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    QStringList warnings;
    for (scheme::SchemeModel& m : data.windows) {
        m.schemeFolder = folder;
        m.loadPath.clear();
        // Resolves a stored picture name against the file's folder and records a warning when no
        // regular file is there; the resolved path is returned either way, so the element points
        // where the picture was expected.
        auto find = [&](const QString& name) {
            const QString p = kvx::resolveStoredPath(name, folder);
            if (!QFileInfo(p).isFile())
                warnings << QStringLiteral("окно «%1»: нет рисунка %2").arg(m.schemeName, QDir::toNativeSeparators(p));
            return p;
        };
        // A background that cannot be read is named by the window below.
        if (m.hasBackgroundPicture)
            m.backgroundPicturePath = kvx::resolveStoredPath(m.backgroundPictureName, folder);
        for (int i = 1; i <= m.elementCount; ++i) {
            scheme::ret& e = m.element(i);
            // Only picture elements with both images named are resolved; other elements keep their
            // stored values.
            if (e.kind == scheme::Kind::Picture && !e.pictureOn.isEmpty() && !e.pictureOff.isEmpty()) {
                e.pictureOn = find(e.pictureOn);
                e.pictureOff = find(e.pictureOff);
            }
        }
    }

    // Taken over: the variable table becomes the file's. An entry keeps what
    // the record does not carry (its script among them) from the entry that
    // had its place.
    VariableTable& vars = main->runtime().vars();
    std::vector<Tx2> table;
    table.reserve(size_t(data.variables.size()));
    for (int i = 0; i < data.variables.size(); ++i) {
        // Record i lands at index i+1 and starts from the entry now at that index, so fields the
        // record lacks survive. For example, with 3 current entries and 5 records, records 4 and 5
        // start from a default Tx2{}.
        Tx2 v = i + 1 <= vars.count() ? vars.at(i + 1) : Tx2{};
        scheme::fillFromLegacyRecord(v, data.variables[i]);
        table.push_back(std::move(v));
    }
    // The new entries are all built before the table is cleared, because building them reads the
    // old entries.
    vars.clear();
    for (const Tx2& v : table)
        vars.add(v);

    QMdiArea* area = main->mdiArea();
    for (scheme::SchemeModel& m : data.windows) {
        TForm1* w = createWindow();
        QMdiSubWindow* sub = main->addSchemeWindow(w);
        sub->show();
        // Each new window is made active in turn, so the file's last window ends up active.
        area->setActiveSubWindow(sub);
        w->setWindowTitle(m.schemeName);
        QString warning;
        w->takeDrawnScheme(m, &warning);
        if (!warning.isEmpty())
            warnings << QStringLiteral("окно «%1»: %2").arg(w->windowTitle(), warning);
    }
    const QList<TForm1*> all = TForm1::windowsInStackOrder(area);
    // Drawing waits until every window exists and runs from the end of the stack-order list back
    // to its start.
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        (*it)->DrawScheme();
    qCInfo(lcSystemFile, "%s opened: %d windows, %d variables", qUtf8Printable(path), int(data.windows.size()),
           vars.count());
    // Missing pictures still return true; `message` then lists each warning on its own line after
    // the file name.
    if (!warnings.isEmpty())
        say(QStringLiteral("Файл %1 открыт, но:\n").arg(shown) + warnings.join(QLatin1Char('\n')));
    return true;
}

} // namespace korvex
