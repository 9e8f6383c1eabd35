#pragma once
#include <QDialog>
#include <QPointer>

class IecStation;
class QCheckBox;
class QLineEdit;
class QTabWidget;
class QTableWidget;
class Runtime;

// "Подстановка значений МЭК 60870-5-104 Slave": the operator blocks the
// values and qualities that the station and the Modbus slave serve, per
// variable ("Тэги") or per group of variables ("Группы"). Non-modal, on top.
// A cell is edited by an editor laid over it; a value edit commits on Enter
// and when the operator leaves it after typing.
class Tiec104_vvod : public QDialog {
    Q_OBJECT
public:
    Tiec104_vvod(Runtime& rt, IecStation& station, QWidget* parent = nullptr);

    // "Подстановка значений МЭК 60870-5-104, ModBus Slave": sizes the grids,
    // writes their headers and shows the window.
    void N1042Click();
    // From the scan timer: fills both pages while the window is shown.
    void RefreshIecSubstitutionGrid();

    // A click on a cell (data rows from 0).
    void SelectTagCell(int row, int column);
    void SelectGroupCell(int row, int column);

    QTabWidget* PageControl = nullptr;
    QTableWidget* SG_TS = nullptr;
    QTableWidget* SG_group = nullptr;
    // Editors of "Тэги".
    QCheckBox* CB_block = nullptr;
    QCheckBox* Cb_value_blk = nullptr;
    QLineEdit* Ed_value_blk = nullptr;
    QCheckBox* CB_blk_quality = nullptr;
    QCheckBox* CB_IV = nullptr;
    QCheckBox* CB_NT = nullptr;
    QCheckBox* CB_SB = nullptr;
    QCheckBox* CB_BL = nullptr;
    QCheckBox* CB_IN = nullptr;
    QCheckBox* CB_AV = nullptr;
    QCheckBox* CB_GN = nullptr;
    QCheckBox* CB_OV = nullptr;
    // Editors of "Группы".
    QCheckBox* CB_blockG = nullptr;
    QLineEdit* Ed_value_blkG = nullptr;
    QCheckBox* CB_blk_qualityG = nullptr;
    QCheckBox* CB_IVG = nullptr;
    QCheckBox* CB_NTG = nullptr;
    QCheckBox* CB_SBG = nullptr;
    QCheckBox* CB_BLG = nullptr;
    QCheckBox* CB_ING = nullptr;
    QCheckBox* CB_GNG = nullptr;
    QCheckBox* CB_OVG = nullptr;

    int selectedVariable() const { return m_selVar; }
    int selectedGroup() const { return m_selGroup; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTagPage();
    void buildGroupPage();
    void refreshTags();
    void refreshGroups();
    void place(QWidget* editor, QTableWidget* grid, int row, int column);
    void hideEditor(QWidget* editor, QTableWidget* grid, bool refocus = true);
    void tagBitClicked(QCheckBox* box, quint8 bit);
    void groupBitClicked(QCheckBox* box, quint8 bit);
    bool commitValue(QLineEdit* edit, double& value);
    void blockTypedValue(QLineEdit* edit, double value, bool refocus);
    void setCell(QTableWidget* grid, int row, int column, const QString& text);
    QString cell(QTableWidget* grid, int row, int column) const;

    Runtime& m_rt;
    IecStation& m_station;
    int m_selVar = 0;           // variable index from 1, 0 none
    int m_selGroup = 0;         // group number from 1, 0 none
    int m_editRow = -1, m_editColumn = -1;
    int m_editRowG = -1, m_editColumnG = -1;
    QPointer<QWidget> m_open;   // the editor shown
};
