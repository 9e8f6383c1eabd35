#pragma once
#include <QApplication>
#include <functional>
#include <vector>

namespace kvx {

// The application object of the GUI programs. An exception that escapes an
// event handler on the main thread is handed to every registered handler
// (which log it) and the program goes on with the next event.
class KorvexApplication : public QApplication {
public:
    using Handler = std::function<void(const QString& message, const QString& className)>;

    KorvexApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    void addExceptionHandler(Handler h) { m_handlers.push_back(std::move(h)); }
    void reportException(const QString& message, const QString& className);

    static KorvexApplication* instance();

private:
    std::vector<Handler> m_handlers;
};

} // namespace kvx
