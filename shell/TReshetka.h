#pragma once
#include "EnvironmentSettings.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QToolButton;
class Runtime;

// Grid of the active scheme window, as the settings dialog edits it.
struct SchemeGrid {
    qint32 step = 40;
    qint32 colour = 0;  // stored form 0x00BBGGRR
};

// "Параметры окружения": the settings that belong to no scheme, the grid of
// the active scheme window and the user list.
class TReshetka : public QDialog {
    Q_OBJECT
public:
    explicit TReshetka(Runtime& rt, QWidget* parent = nullptr);

    // Fills the controls; without a grid (no scheme window open) its
    // controls are disabled and OK leaves it alone.
    void fill(const EnvironmentSettings& s, std::optional<SchemeGrid> grid);
    // What the controls hold now.
    EnvironmentSettings settings() const;
    std::optional<SchemeGrid> grid() const;

    // What OK does once the settings are found sound; the dialog closes after it.
    using Apply = std::function<void(const EnvironmentSettings&, const std::optional<SchemeGrid>&)>;
    void setApply(Apply apply) { m_apply = std::move(apply); }

    // OK: bad ports, a missing receiver host or too many users are told to
    // the operator and the dialog stays open with nothing applied.
    void OKBtnClick();
    // "Цвет решетки": the choice is held until OK.
    void SpeedButton1Click();
    // "Переделать все переменные под ведомого".
    void Button1Click();
    // Users page.
    void AddUserClick();
    void ChangePasswordClick();
    void DeleteUserClick();

    QSpinBox* SpinEdit1 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* AdviceCallback = nullptr;
    QCheckBox* DataCallback = nullptr;
    QCheckBox* ReadSynchronously = nullptr;
    QSpinBox* OPCUpdRt = nullptr;
    QCheckBox* LogLog = nullptr;
    QCheckBox* CreateSQL = nullptr;
    QCheckBox* UseWebServer = nullptr;
    QSpinBox* SE_Port_WebServ = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QToolButton* AddUser = nullptr;
    QToolButton* ChangePassword = nullptr;
    QToolButton* DeleteUser = nullptr;
    QCheckBox* ForbidControl = nullptr;
    QCheckBox* UseDmz = nullptr;
    QRadioButton* DmzMaster = nullptr;
    QRadioButton* DmzSlave = nullptr;
    QSpinBox* DmzPort = nullptr;
    QLineEdit* DmzHost = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showGridColour();
    void setUserRow(int row, const TUsers& u);
    void setDigestCell(int row, const QString& digest);
    void askRowPassword(int row, const QString& prompt);
    int selectedUserRow() const;

    Runtime& m_rt;
    Apply m_apply;
    qint32 m_gridColour = 0;
    bool m_hasGrid = false;
    QLabel* m_colourSwatch = nullptr;
    EnvironmentSettings m_filled; // keys the dialog does not show stay as read
};
