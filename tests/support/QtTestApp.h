// The offscreen Qt application of one GUI test executable, for tests that drive the whole
// application: closing its last window does not quit it. It is never destroyed, since a static
// QApplication would be torn down after Qt's own globals at exit. The first caller names it.
#pragma once

#include <QApplication>
#include <string>

namespace scenora_test {

inline QApplication* ensureApp(const char* name) {
    static std::string appName = name;
    static int argc = 1;
    static char* argv[] = {appName.data(), nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return app;
}

} // namespace scenora_test
