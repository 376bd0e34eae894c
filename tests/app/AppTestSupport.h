// Shared by the GUI tests: one QApplication per process, answered message boxes and a
// settings folder of the test's own.
#pragma once

#include "app/AppComposition.h"
#include "app/ChildFrame.h"
#include "app/DetectionDocument.h"
#include "app/Document.h"
#include "app/MessageBox.h"
#include "app/ScenoraApp.h"
#include "detection/QuadrelEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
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

// A document that only remembers the movie it was given.
class CStandInDocument : public CAppDocument {
public:
    bool OnOpenDocument(const QString& path) override {
        m_strPathName = path;
        ++m_nOpenCount;
        return true;
    }
    int m_nOpenCount = 0;
};

// The shell without the scene views: the real detection document, stand-in edit and player
// documents, and a plain named widget for each view.
class CStandInFactory : public IAppFactory {
public:
    std::unique_ptr<CAppDocument> createDocument(DocTemplateId id, CScenoraApp& app) override {
        if (id == DocTemplateId::Detection)
            return std::make_unique<CDetectionDocument>(app.mainFrame(), makeQuadrelEngine());
        return std::make_unique<CStandInDocument>();
    }
    CAppView createView(DocTemplateId id, CAppDocument&, CScenoraApp&) override {
        const CChildFrame::Kind kind = id == DocTemplateId::Detection ? CChildFrame::Kind::Detection
                                       : id == DocTemplateId::Edit    ? CChildFrame::Kind::Edit
                                                                      : CChildFrame::Kind::Player;
        auto* w = new QLabel(CChildFrame::windowName(kind));
        w->setObjectName(CChildFrame::windowName(kind));
        return {w, nullptr};
    }
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }
};
