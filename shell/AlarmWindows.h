#pragma once
#include "Alarms.h"

#include <QDialog>
#include <QWidget>
#include <functional>

class QCheckBox;
class QFrame;
class QHeaderView;
class QLineEdit;
class QListWidget;
class QSpinBox;

// The alarm window: the active alarms, highest priority first, under a
// header "Время", "Приоритет", "Сообщение". A stay-on-top tool window.
class TFormAlarm : public QWidget {
    Q_OBJECT
public:
    explicit TFormAlarm(QWidget* parent = nullptr);

    // The lines of the sorted alarms (the items' own texts).
    void setLines(const QStringList& lines);
    QStringList lines() const;
    QListWidget* list() const { return ListBox_Alarm; }

    // Draws item i (sorted alarm i + 1) in its alarm's style; without one
    // the item's text is drawn in the list's colours.
    using ItemDrawer = std::function<void(QPainter& p, const QRect& rect, int index, const QFont& font,
                                          const QColor& textColour)>;
    void setItemDrawer(ItemDrawer d);

private:
    QHeaderView* m_header = nullptr;
    QListWidget* ListBox_Alarm = nullptr;
    ItemDrawer m_drawer;
    friend class AlarmItemDelegate;
};

// "Свойства аларма": every field of one configured alarm.
class TProperty_alarm_dialog : public QDialog {
    Q_OBJECT
public:
    explicit TProperty_alarm_dialog(QWidget* parent = nullptr);
    void load(const TAlarm_Type& a);
    // `a` with the dialog's fields stored back (reserved kept).
    TAlarm_Type store(const TAlarm_Type& a) const;

    // "Цвет фона" and "Цвет шрифта".
    void chooseBackColor();
    void chooseFontColor();
    qint32 backColor() const { return m_back; }
    qint32 fontColor() const { return m_font; }

    QLineEdit *Alarm_Name, *Alarm_message, *Alarm_Uslovie, *Wave_file, *E_Snatie_alarma;
    QSpinBox* Alarm_Priority;
    QCheckBox *CB_Ghurn, *Ispolz_sled_style, *Zhirn;
    QFrame *Shape_font, *Shape_backgrnd;

private:
    void paintShapes();
    qint32 m_back = 0xFFFFFF, m_font = 0;
};

// "Редактирование алармов": the list of configured alarms with "Добавить",
// "Удалить", "Изменить" and "OK". Edits go straight to the table.
class TAlarm_edit_dialog : public QDialog {
    Q_OBJECT
public:
    explicit TAlarm_edit_dialog(AlarmTable& alarms, QWidget* parent = nullptr);

    void AddClick();
    void DeleteClick();
    void EditClick();
    void OkClick();
    void fillList();

    QListWidget* Alarm_Box;
    QCheckBox* CB_Show_alarms_zapusk;

private:
    AlarmTable& m_alarms;
};
