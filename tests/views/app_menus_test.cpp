// The marks of the menus: with any child window active, a menu or context-menu item is
// checkable exactly when its command has a check or radio state; every other command is a
// plain item.
#include "app/AppComposition.h"
#include "app/Commands.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/ScenoraApp.h"
#include "support/QtTestApp.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace app_cmd;

namespace {

QApplication* ensureApp() {
    return scenora_test::ensureApp("views_menus");
}

// The commands that show a mark: bars and windows shown, image sizes, processing rate and
// interval, the streams a save writes, the cut options.
const QSet<int> kMarkedCommands{
    ID_VIEW_TOOLBAR,   ID_VIEW_STATUS_BAR,     ID_VIEW_THRESHOLD_BAR, ID_VIEW_DIFFERENCE_GRAPH,
    ID_VIEW_EDIT_VIEW, ID_VIEW_DETECTION_VIEW, ID_VIEW_MOVIE_PLAYER,  ID_IMAGESIZE_ORIGINAL,
    ID_IMAGESIZE_50,   ID_IMAGESIZE_25,        ID_IMAGESIZE_OTHER,    ID_FPS_MAXIMUM,
    ID_FPS_5,          ID_FPS_OTHER,           ID_INTERVAL_ALL,       ID_INTERVAL_OTHER,
    ID_SAVE_VIDEO,     ID_SAVE_AUDIO,          ID_EXACT_CUTS,         ID_CUT_GUARDS,
};

// Walks submenus depth first and keeps only leaf actions. An action without data reads as id 0 and
// is skipped, as it stands for no command.
void collect(QMenu* menu, QList<QAction*>& out) {
    for (QAction* a : menu->actions()) {
        if (a->menu())
            collect(a->menu(), out);
        else if (!a->isSeparator() && a->data().toInt() != 0)
            out << a;
    }
}

class MenuMarks : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        // Answers message boxes at once, so none waits for a user.
        SetMessageBoxHook([](QWidget*, const QString&, unsigned) { return app_mb::IDOK; });
        CAppOptions options;
        options.settingsFolder = dir.path();
        app = std::make_unique<CScenoraApp>(options, makeSceneViewsFactory());
        ASSERT_TRUE(app->InitInstance({}));
        frame = app->mainFrame();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    }
    void TearDown() override {
        // The application goes first, while the hook can still answer a box raised during
        // shutdown.
        app.reset();
        SetMessageBoxHook(nullptr);
    }
    // Checkable iff a target handles the command and the command shows a mark.
    void expectMarks(const QList<QAction*>& actions, const char* where) {
        for (QAction* a : actions) {
            const int id = a->data().toInt();
            CCmdUI ui(id);
            // Routing depends on the active child, so the same id may be handled in one pass and
            // not in the next; an unhandled id must be plain even if it is in the set.
            const bool handled = frame->OnCmdMsg(id, &ui);
            EXPECT_EQ(a->isCheckable(), handled && kMarkedCommands.contains(id))
                << where << ": " << a->text().toStdString() << " (" << id << ") with "
                << frame->activeChild()->windowTitle().toStdString() << " active";
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<CScenoraApp> app;
    CMainFrame* frame = nullptr;
};

TEST_F(MenuMarks, OnlyCommandsWithACheckedStateAreCheckable) {
    for (CChildFrame* child :
         {frame->m_pDetectionFrame, frame->m_pEditFrame, frame->m_pPlayerFrame}) {
        ASSERT_NE(child, nullptr);
        frame->mdiArea()->setActiveSubWindow(child);
        ASSERT_EQ(frame->activeChild(), child);
        frame->UpdateCommandUI();
        QList<QAction*> menuActions;
        for (QAction* popup : frame->menuBar()->actions())
            if (popup->menu())
                collect(popup->menu(), menuActions);
        // An empty list would let the check below pass without testing anything.
        ASSERT_FALSE(menuActions.isEmpty());
        expectMarks(menuActions, "menu");

        for (int menuId : {IDR_DETECTION_SCENE_MENU, IDR_EDIT_SPACE_MENU, IDR_DETECTION_SPACE_MENU,
                           IDR_EDIT_SCENE_MENU}) {
            std::unique_ptr<QMenu> menu(frame->CreateContextMenu(menuId, nullptr));
            ASSERT_NE(menu, nullptr);
            // Qt emits this when a menu pops up; here the menu is never shown, so the signal is
            // sent by hand before its actions are read.
            emit menu->aboutToShow();
            QList<QAction*> contextActions;
            collect(menu.get(), contextActions);
            ASSERT_FALSE(contextActions.isEmpty()) << menuId;
            expectMarks(contextActions, "context menu");
        }
    }
}

} // namespace
