#pragma once
#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The OPC connection editor: the item of a server on a computer, chosen
// from the items the server offers (through the platform's OPC transport)
// or typed by hand when the server cannot be reached or browsed. The text
// of "Элемент" is the "OPC Group+Name" text the caller takes.
class TOpcConnectionDialog : public QDialog {
    Q_OBJECT
public:
    TOpcConnectionDialog(const QString& serverName, const QString& computerName, QWidget* parent = nullptr);

    QLabel* ServerText;
    QLabel* StatusText;    // why there is nothing to choose from; hidden when the server answered
    QLineEdit* FindEdit;   // narrows the list
    QListWidget* ItemList;
    QLineEdit* ItemEdit;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    // The items the server offered (empty when it could not be browsed).
    const QStringList& serverItems() const { return m_items; }
    // The item chosen or typed.
    QString itemText() const;

private:
    QStringList m_items;
};
