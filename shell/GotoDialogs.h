#pragma once
#include "Navigation.h"

#include <QDialog>
#include <QList>
#include <functional>

class QComboBox;
class QLabel;
class QTableWidget;
class QToolButton;
class Runtime;

// The editor of the navigation pairs: a grid of typed name and scheme name.
class Tnabor_naimen : public QDialog {
    Q_OBJECT
public:
    explicit Tnabor_naimen(QWidget* parent = nullptr);

    QTableWidget* StringGrid_nabor = nullptr;
    QToolButton* AddRowButton = nullptr;     // "Добавить строку"
    QToolButton* DeleteRowButton = nullptr;  // "Удалить строку"
    QToolButton* LoadCsvButton = nullptr;    // "Загрузить из csv-файла"

    // Row 0 is the heading; rows 1.. hold the pairs, and one empty row more.
    void setRows(const QList<TNames_Goto>& pairs);
    // Rows 1.. as they stand (cells may be empty).
    QList<TNames_Goto> rows() const;
    // Asks for a pair file and puts its lines in the grid; a file that
    // cannot be read is said and leaves the grid as it was.
    void loadCsv();
};

// The go-to dialog: the operator types (or picks) a dispatcher name.
class TDlg_perehod : public QDialog {
    Q_OBJECT
public:
    explicit TDlg_perehod(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QComboBox* CB_Names = nullptr;  // typed letters become capitals
};

// The pair editor over the runtime's pairs; OK replaces them.
void EditGotoPairs(Runtime& rt, QWidget* parent = nullptr);

// The go-to dialog over the runtime's pairs. OK with a known name calls
// `goTo` with its scheme name; an unknown name is said.
void ShowGotoDialog(Runtime& rt, const std::function<void(const QString& schemeName)>& goTo,
                    QWidget* parent = nullptr);
