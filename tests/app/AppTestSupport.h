// Shared by the GUI tests: one QApplication per process, answered message boxes and a
// settings folder of the test's own.
#pragma once

#include "app/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

inline QApplication* ensureApp() {
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return app;
}

// Records every message box and answers it with `answer`.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = app_mb::IDOK) {
        SetMessageBoxHook([this, answer](QWidget*, const QString& text, unsigned style) {
            texts.append(text);
            styles.push_back(style);
            return answer;
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxHook(nullptr); }
    QStringList texts;
    std::vector<unsigned> styles;
};

// Serves the event loop (and so a detection worker's calls) while busy() holds, up to ms;
// whether it ended.
template <class Busy> bool waitWhile(Busy busy, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (busy() && t.elapsed() < ms)
        QTest::qWait(5);
    return !busy();
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }
};
