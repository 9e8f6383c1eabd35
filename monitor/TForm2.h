#pragma once
// The start-up splash of Teskar: shown for two seconds, then it closes itself.

#include <QWidget>

namespace kvx::monitor {

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kvx::monitor
