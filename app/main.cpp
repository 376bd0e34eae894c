#include "app/AppComposition.h"
#include "app/ScenoraApp.h"
#include "app/SingleInstance.h"
#include "detection/MovieEngine.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

// What a failure that nothing below caught was, for its report.
QString describeCurrentException() {
    try {
        throw;
    } catch (const CLibraryError& e) {
        return QStringLiteral("error code %1").arg(e.code);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Ends the application after a failure that nothing below caught: reported on stderr and in a
// box, naming the movie the main window shows, with a failed status.
[[noreturn]] void endAfterUncaught(const QString& what) {
    QString movie;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && !w->windowTitle().isEmpty() && movie.isEmpty())
            movie = w->windowTitle();
    const QString text =
        QStringLiteral("Scenora stopped after an unexpected failure%1: %2")
            .arg(movie.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(movie), what);
    std::fprintf(stderr, "scenora: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox::critical(nullptr, QStringLiteral("Scenora"), text);
    std::_Exit(1);
}

// Every event is handled inside one guard, so no failure leaves the event loop.
class CGuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            endAfterUncaught(describeCurrentException());
        }
    }
};

} // namespace

int main(int argc, char* argv[]) {
    CGuardedApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationName(QStringLiteral("Scenora 2.1"));
    QApplication::setDesktopFileName(QStringLiteral("scenora"));
    const QStringList arguments = QApplication::arguments().mid(1);
    try {
        // A running instance opens the movie itself; this launch ends.
        const QString name = CSingleInstance::defaultName();
        const QString path = CScenoraApp::CommandLinePath(arguments);
        if (!CSingleInstance::checkMoviePath(path))
            return 1;
        if (CSingleInstance::forward(name, path, 500))
            return 0;

        CAppOptions options;
        options.instanceName = name;
        CScenoraApp app(options, makeSceneViewsFactory());
        if (!app.InitInstance(arguments))
            return 1;
        QApplication::setQuitOnLastWindowClosed(false); // Exit decides when the application ends
        return QApplication::exec();
    } catch (...) {
        endAfterUncaught(describeCurrentException());
    }
}
