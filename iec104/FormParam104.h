#pragma once
#include "iec104/LinkParams.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QCheckBox;

// Modal dialog "Параметры протокола": shows and edits a link parameter record
// handed over by its caller.
class TFormParam104 : public QDialog {
    Q_OBJECT
public:
    explicit TFormParam104(QWidget* parent = nullptr);

    // Remembers the record, shows a work copy of it, clears the accepted flag.
    void SetParams(TIecLinkParams* record);
    // Forces the 104 field sizes into the record, then fills the controls.
    void ShowParams(TIecLinkParams& record);

    void ButtonOkClick();
    void ButtonCancelClick();
    void ButtonDefaultClick();

    // True only after the dialog was closed with "Ok" (cleared by SetParams).
    bool Accepted() const { return m_accepted; }

    const TIecLinkParams& workCopy() const { return m_work; }
    QPushButton* defaultButton() const { return m_btnDefault; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Writes the edits into the remembered record in order; false at the
    // first text that is not an integer (the fields before it stay written).
    bool ApplyParams();
    void UpdateDefaultButton();

    TIecLinkParams* m_record = nullptr;
    TIecLinkParams m_work;
    bool m_accepted = false;

    QLineEdit *EditDevName, *EditHost, *EditPort, *Edit_k, *Edit_w, *Edit_t0, *Edit_t1, *Edit_t2, *Edit_t3;
    QLineEdit *EditRetryCount, *EditRetryTimeout, *EditConfirmationTimeout, *EditTerminationTimeout;
    QLineEdit *EditSzAsduAddress, *EditSzInfObjddress, *EditSzCOT, *EditSzLinkAddress;
    QLineEdit *EditCommonASDUAddress, *EditOriginatorAddress, *EditReceiveBufferLength, *EditClockSinhronizationTime;
    QCheckBox* CheckBoxClockSyn;
    QPushButton *m_btnOk, *m_btnCancel, *m_btnDefault;
};
