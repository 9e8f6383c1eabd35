#pragma once
#include <ChangeOutput.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QMdiArea;
class Runtime;
class TForm1;
namespace kvx {
class DdeLink;
}

// The scheme window's own value road in run mode, beside the main change
// operation: the value operation used by the old-path Modbus copy, the
// write-through of drawn elements and clicks on drawn elements; the display
// rule of the window's own element classes; and the window's DDE client
// links, which feed DDE variables and DDE-driven picture elements.
//
// One lives as a child of its window: SchemeValueDisplay::of(window, rt).
class SchemeValueDisplay : public QObject {
    Q_OBJECT
public:
    SchemeValueDisplay(TForm1& window, Runtime& rt);
    ~SchemeValueDisplay() override;

    // The window's value display (made on first use).
    static SchemeValueDisplay& of(TForm1& window, Runtime& rt);

    // The value operation. The caller has stored the new raw text of variable
    // `index` as its ValueStr; `oldText` is the previous text, `value` the new
    // one. The variable's conversion formula, then (when the value differs
    // from the one change detection last accepted) the bound controls, the
    // Modbus slave images, and the on-change script. An `index`/`name` that is
    // not a variable of the table (a drawn element's caller) runs only its
    // action script, and only when the state changed.
    void ApplyVariableValue(const QString& name, int index, const QString& script, const QString& oldText,
                            const QString& value);

    // One value text into every control of a bound list, in list order, by
    // the rules of the window's own element classes (track bars, progress
    // bars, cylinder gauges, two-state pictures, value texts, two-glyph
    // switches); instrument widgets are left to the main change operation.
    // The rule is the one of the window's placed controls (IPlacedControls::showValue).
    void ShowValueInControls(const QList<QPointer<QObject>>& list, const QString& name, const QString& value);

    // DDE client links of run mode: one per DDE variable (type 3), its first
    // value taken at once, and one per picture element driven by DDE.
    void OpenDdeLinks();
    void CloseDdeLinks();
    int ddeLinkCount() const { return int(m_links.size()); }

private:
    struct Link {
        enum Kind { Variable, Element } kind = Variable;
        int index = 0;    // variable index or drawn element number
        QString name;     // the variable's name when it was linked
        std::shared_ptr<kvx::DdeLink> link;
    };
    void DdeClientItemChange(const Link& l);

    TForm1& m_window;
    Runtime& m_rt;
    std::vector<std::unique_ptr<Link>> m_links;
};

// Drawn elements of OPC items (`sourceKind` 14) show the item they write:
// the one of the type-14 variable of their name, as the OPC client reads it.
// Until the first read gives it a value, and while the value is of bad
// quality, missing or neither on nor off, such an element is drawn unknown;
// "0"/"False" draw it off, "1"/"-1"/"True" on (the rule of a source that
// serves drawn elements, SchemeModel::setStateFromSource). A state that
// changes runs the element's value operation, as a click does. Fed by the
// change operation; the elements are set and drawn from the event loop
// right after the change, since an element's script may change the table
// the change operation is walking.
class OpcDrawnElements : public QObject, public IChangeOutput {
    Q_OBJECT
public:
    OpcDrawnElements(QMdiArea* area, Runtime& rt, QObject* parent = nullptr);

    // As a run starts: every such element shows what its variable holds now
    // (before the first read nothing: drawn unknown).
    void showHeldValues();
    void takeChange(const VariableChange& change) override;

private:
    // The elements named `name` in every window take `value`; a window is
    // drawn again when what it shows changed.
    void show(const QString& name, const QString& value);

    QPointer<QMdiArea> m_area;
    Runtime& m_rt;
};
