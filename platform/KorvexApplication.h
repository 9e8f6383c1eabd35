#pragma once
#include "QtDialogs.h"

#include <QApplication>
#include <QTranslator>
#include <functional>
#include <memory>
#include <vector>

namespace kvx {

// The application object of the GUI programs. It speaks Russian in Qt's own
// texts too (standard buttons, dialog captions), installs Qt's message boxes
// and file dialogs as the programs' dialogs, and keeps every exception that
// escapes an event handler on the main thread: it is handed to every
// registered handler (which log it) and the program goes on with the next event.
class KorvexApplication : public QApplication {
public:
    using Handler = std::function<void(const QString& message, const QString& className)>;

    KorvexApplication(int& argc, char** argv);
    ~KorvexApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;

    void addExceptionHandler(Handler h) { m_handlers.push_back(std::move(h)); }
    void reportException(const QString& message, const QString& className);

    static KorvexApplication* instance();

    // Qt's Russian catalogues found and installed (false when the translations
    // package is missing: Qt's texts then stay English).
    bool qtTranslationsLoaded() const { return !m_translators.empty(); }

private:
    void loadQtTranslations();

    std::vector<Handler> m_handlers;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
    QtDialogs m_dialogs;
};

} // namespace kvx
