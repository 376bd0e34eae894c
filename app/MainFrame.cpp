/*
 * Builds the main window and turns menu, toolbar, shortcut and drop input into calls on its
 * targets. A triggered action enters OnCommand, which sends the id through OnCmdMsg with a null
 * pUI; UpdateCommandUI sends the ids of the actions the same way with a CCmdUI and applies the
 * answers, so execution and state share one route. LoadFrame must run before the bars or the MDI
 * area are used. CreateChildFrame then adds the child windows, and RegisterChildFrames sorts them
 * into the three frame pointers on which layout, title and fallback routing depend.
 */
#include "app/MainFrame.h"

#include "app/Commands.h"
#include "app/Dialogs.h"
#include "app/Document.h"
#include "app/Icons.h"
#include "app/ThreshBar.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>

using namespace app_cmd;

CChildLayout ComputeChildLayout(int clientWidth, int clientHeight, int rebarHeight,
                                int statusHeight, int topHeight) {
    // Example: a client of 1004 x 704 with rebar 30 and status bar 20 gives width 1000 and
    // available 650. The Detection View gets 1000 x 325 at the top; below it the player takes the
    // left 300 and the Edit View the other 700. If the Detection View took 340 instead, the lower
    // pair starts at y 340 and is 310 high.
    CChildLayout l;
    const int width = clientWidth - 4;
    l.available = clientHeight - statusHeight - rebarHeight - 4;
    l.detection = QRect(0, 0, width, l.available >> 1);
    // Zero is a real height and means that no window lies on top; only a negative value selects
    // the assumed half.
    const int top = topHeight < 0 ? l.detection.height() : topHeight;
    const int rest = l.available - top;
    l.edit = QRect(300, top, width - 300, rest);
    l.player = QRect(0, top, 300, rest);
    return l;
}

CMainFrame::CMainFrame() {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(QString::fromUtf8(app_text::kAppTitle));
    setWindowIcon(AppIcon());
}

// The dock's visibilityChanged runs UpdateCommandUI, which walks m_actions, a member already gone
// by then. The pointer is null if LoadFrame never ran.
CMainFrame::~CMainFrame() {
    // The dock is destroyed after this frame's own members: it reports nothing more here.
    if (m_wndGraphBar)
        m_wndGraphBar->disconnect(this);
}

bool CMainFrame::LoadFrame() {
    // Comes first, because the toolbar, the menus and the key-only commands below look their
    // actions up in m_actions.
    createActions();

    // Toolbar and threshold bar are the two bands of the rebar above the MDI area.
    m_wndToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_wndToolBar->setObjectName(QStringLiteral("toolBar"));
    m_wndToolBar->setIconSize(QSize(16, 15));
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_wndToolBar->setMovable(false);
    for (int id : toolbarButtons()) {
        if (id == 0)
            m_wndToolBar->addSeparator();
        else
            m_wndToolBar->addAction(m_actions.value(id));
    }
    m_wndThreshBar = new CThreshDialogBar(30, 9, this);

    m_wndReBar = new QWidget(this);
    m_wndReBar->setObjectName(QStringLiteral("reBar"));
    auto* bands = new QHBoxLayout(m_wndReBar);
    bands->setContentsMargins(2, 2, 2, 2);
    bands->setSpacing(8);
    bands->addWidget(m_wndToolBar);
    bands->addWidget(m_wndThreshBar);
    bands->addStretch(1);
    m_wndReBar->setMinimumHeight(4);

    m_pMdiArea = new QMdiArea(this);
    m_pMdiArea->setObjectName(QStringLiteral("mdiClient"));
    // activateNextSubWindow follows this order. RegisterChildFrames relies on it to step through
    // the windows one after another, which an order by recent use would not assure.
    m_pMdiArea->setActivationOrder(QMdiArea::CreationOrder);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, [this] { UpdateCommandUI(); });

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_wndReBar);
    column->addWidget(m_pMdiArea, 1);
    setCentralWidget(central);

    m_wndGraphBar = new QDockWidget(QStringLiteral("Difference Graph"), this);
    m_wndGraphBar->setObjectName(QStringLiteral("differenceGraphBar"));
    m_wndGraphBar->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    m_wndGraphBar->setWidget(new QWidget(m_wndGraphBar));
    addDockWidget(Qt::BottomDockWidgetArea, m_wndGraphBar);
    // Hidden before the signal is connected, so that this cannot run UpdateCommandUI, whose update
    // functions read m_wndStatusBar, still null at this point.
    m_wndGraphBar->hide();
    connect(m_wndGraphBar, &QDockWidget::visibilityChanged, this, [this] { UpdateCommandUI(); });

    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(m_wndStatusBar);
    m_wndStatusBar->showMessage(QString::fromUtf8(app_text::kIdle));

    // Menu bar.
    for (const CMenuEntry& popup : mainMenu()) {
        QMenu* m = menuBar()->addMenu(QString::fromUtf8(popup.text));
        buildMenu(m, popup.sub);
    }
    // Keys without a menu item.
    for (int id : {ID_HELP, ID_CONTEXT_HELP})
        addAction(m_actions.value(id));

    setAcceptDrops(true);
    // Command states are pushed by their owners when they change: a command's end (OnCommand),
    // a run's start, scenes and end (the detection host), a view's selection or edit
    // (IViewHost::commandStateChanged), the active or a hidden child window, the open movie.
    UpdateCommandUI();
    return m_wndToolBar && m_wndThreshBar && m_wndStatusBar;
}

void CMainFrame::createActions() {
    for (const CCommandSpec& spec : commandTable()) {
        // The slider's id gets no action, so UpdateCommandUI, which goes by m_actions, does not
        // query it.
        if (spec.id == ID_THRESHOLD_SLIDER)
            continue;
        auto* a = new QAction(QString::fromUtf8(spec.text), this);
        a->setData(spec.id);
        a->setObjectName(QStringLiteral("cmd%1").arg(spec.id));
        if (*spec.key)
            a->setShortcut(QKeySequence(QString::fromLatin1(spec.key)));
        a->setStatusTip(promptStatus(spec));
        if (!promptTip(spec).isEmpty())
            a->setToolTip(promptTip(spec));
        a->setIcon(CommandIcon(spec.id));
        a->setIconVisibleInMenu(false);
        const int id = spec.id;
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_actions.insert(id, a);
    }
    // Radio groups draw round marks; the update functions decide which is on.
    for (std::initializer_list<int> ids :
         {std::initializer_list<int>{ID_IMAGESIZE_ORIGINAL, ID_IMAGESIZE_50, ID_IMAGESIZE_25,
                                     ID_IMAGESIZE_OTHER},
          {ID_FPS_MAXIMUM, ID_FPS_5, ID_FPS_OTHER},
          {ID_INTERVAL_ALL, ID_INTERVAL_OTHER}}) {
        auto* group = new QActionGroup(this);
        // ExclusiveOptional lets a group have no item on, the state applyUI leaves when the
        // routing reports no check for any of its commands.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        for (int id : ids)
            group->addAction(m_actions.value(id));
    }
}

// Walks the entry tree depth first. An entry with children becomes a submenu whatever its id, and
// because each level ends with the connect below, submenus refresh the states too.
void CMainFrame::buildMenu(QMenu* menu, const std::vector<CMenuEntry>& entries) {
    for (const CMenuEntry& e : entries) {
        if (!e.sub.empty()) {
            buildMenu(menu->addMenu(QString::fromUtf8(e.text)), e.sub);
        } else if (e.id == 0) {
            menu->addSeparator();
        } else if (e.id == ID_FILE_MRU_FILE1) {
            // One entry stands for the whole list of recent files; its ids must follow on from
            // ID_FILE_MRU_FILE1 without a gap.
            for (int i = 0; i < kMaxRecentFiles; ++i)
                menu->addAction(m_actions.value(ID_FILE_MRU_FILE1 + i));
        } else {
            menu->addAction(m_actions.value(e.id));
        }
    }
    // Command states are refreshed before a menu shows.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

// The comparison is exact, so the title needs an ampersand wherever the menu's text has one. Null
// when no text matches.
QMenu* CMainFrame::menu(const QString& title) const {
    for (QAction* a : menuBar()->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

// The items are QAction objects of their own, which UpdateCommandUI does not reach. Their enabled
// and check states are queried each time the menu is about to show; their texts stay as
// contextMenu gave them.
QMenu* CMainFrame::CreateContextMenu(int resourceId, QWidget* parent) {
    auto* m = new QMenu(parent);
    for (const CMenuEntry& e : contextMenu(resourceId)) {
        if (e.id == 0) {
            m->addSeparator();
            continue;
        }
        QAction* a = m->addAction(QString::fromUtf8(e.text));
        a->setData(e.id);
        if (QAction* main = m_actions.value(e.id))
            a->setStatusTip(main->statusTip());
        const int id = e.id;
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    connect(m, &QMenu::aboutToShow, this, [this, m] {
        for (QAction* a : m->actions()) {
            if (a->isSeparator())
                continue;
            const CCmdUI ui = QueryCommand(a->data().toInt());
            a->setEnabled(ui.m_bEnabled);
            a->setCheckable(ui.m_bCheckSet);
            a->setChecked(ui.m_bChecked);
        }
    });
    return m;
}

// The MDI area takes ownership of the frame. The rectangle set here is provisional, as
// RestoreLocations replaces it once the frame is registered. Without a primary screen it is worked
// out for 1024 x 768.
CChildFrame* CMainFrame::CreateChildFrame(CChildFrame::Kind kind, QWidget* view,
                                          CCmdTarget* viewTarget, CCmdTarget* docTarget) {
    auto* frame = new CChildFrame(kind, view, viewTarget, docTarget);
    connect(frame, &CChildFrame::hiddenByClose, this, &CMainFrame::UpdateCommandUI);
    m_pMdiArea->addSubWindow(frame);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(1024, 768);
    frame->setGeometry(CChildFrame::initialRect(kind, size));
    frame->show();
    m_pMdiArea->setActiveSubWindow(frame);
    return frame;
}

CChildFrame* CMainFrame::activeChild() const {
    // currentSubWindow still names the child when another application or a window outside the MDI
    // area has the focus, where activeSubWindow would give null and the routing would lose its
    // first target.
    return m_pMdiArea ? qobject_cast<CChildFrame*>(m_pMdiArea->currentSubWindow()) : nullptr;
}

void CMainFrame::RegisterChildFrames() {
    auto classify = [this](CChildFrame* f) {
        if (!f)
            return;
        if (f->kind() == CChildFrame::Kind::Edit)
            m_pEditFrame = f;
        else if (f->kind() == CChildFrame::Kind::Detection)
            m_pDetectionFrame = f;
        else
            m_pPlayerFrame = f;
    };
    CChildFrame* first = activeChild();
    if (!first)
        return;
    classify(first);
    // The active window and two steps onwards cover three children, in whatever order they were
    // created. With fewer, the walk comes round to a frame already seen and stores the same
    // pointer again. The walk changes the active window, so the Detection View is activated
    // afterwards.
    m_pMdiArea->activateNextSubWindow();
    classify(activeChild());
    m_pMdiArea->activateNextSubWindow();
    classify(activeChild());
    if (m_pDetectionFrame)
        m_pMdiArea->setActiveSubWindow(m_pDetectionFrame);
    RestoreLocations();
}

void CMainFrame::RestoreLocations() {
    const int rebarHeight = m_wndReBar->height();
    // Until the main window is visible the status bar's height counts in any case; its hidden
    // state matters only after that.
    const int statusHeight =
        (!m_wndStatusBar->isHidden() || !isVisible()) ? m_wndStatusBar->height() : 0;
    const int menuHeight = menuBar()->isHidden() ? 0 : menuBar()->height();
    // A docked Difference Graph takes its height from the client area, like a bar.
    const int graphHeight =
        !m_wndGraphBar->isHidden() && !m_wndGraphBar->isFloating() ? m_wndGraphBar->height() : 0;
    const int W = width(), H = height() - menuHeight - graphHeight;
    // Two passes are needed because the Detection View may not accept the height it is offered.
    // The first pass places it; the second puts the other two under the height it really took.
    // Without a Detection View topHeight stays 0 and they get the whole height.
    CChildLayout l = ComputeChildLayout(W, H, rebarHeight, statusHeight);
    auto place = [](CChildFrame* f, const QRect& r) {
        // A minimised or maximised window is returned to its normal state first, so that the
        // rectangle applies to the window as the user then sees it.
        if (f->isMinimized() || f->isMaximized())
            f->showNormal();
        f->setGeometry(r);
        f->show();
    };
    int topHeight = 0;
    if (m_pDetectionFrame) {
        place(m_pDetectionFrame, l.detection);
        topHeight = m_pDetectionFrame->height();
    }
    l = ComputeChildLayout(W, H, rebarHeight, statusHeight, topHeight);
    if (m_pEditFrame)
        place(m_pEditFrame, l.edit);
    if (m_pPlayerFrame)
        place(m_pPlayerFrame, l.player);
}

void CMainFrame::ToggleChildFrame(CChildFrame* frame) {
    if (!frame)
        return;
    if (!frame->isHidden()) {
        // Read before hide(), which may itself change the current window. Stepping on afterwards
        // keeps commands from being routed to a child the user no longer sees.
        const bool wasCurrent = m_pMdiArea->currentSubWindow() == frame;
        frame->hide();
        if (wasCurrent)
            m_pMdiArea->activateNextSubWindow();
    } else {
        if (frame->isMinimized())
            frame->showNormal();
        else
            frame->show();
        m_pMdiArea->setActiveSubWindow(frame);
    }
    UpdateCommandUI();
}

void CMainFrame::ToggleThresholdBar() {
    m_wndThreshBar->setVisible(m_wndThreshBar->isHidden());
    UpdateTitle();
}

void CMainFrame::SetGraphView(QWidget* view) {
    // QDockWidget does not delete the widget it gives up, so the old one is fetched first and
    // deleted here. The new view must therefore be a different widget from the one already inside.
    QWidget* old = m_wndGraphBar->widget();
    m_wndGraphBar->setWidget(view);
    delete old;
}

int CMainFrame::OnShowMoviePlayer() {
    if (!m_pPlayerFrame)
        return -1;
    // Shown, not activated: the MDI area activates a window it shows, so the active one is
    // given back.
    QMdiSubWindow* active = m_pMdiArea->currentSubWindow();
    if (m_pPlayerFrame->isHidden())
        m_pPlayerFrame->show();
    else if (m_pPlayerFrame->isMinimized())
        m_pPlayerFrame->showNormal();
    if (active && active != m_pPlayerFrame && m_pMdiArea->currentSubWindow() != active)
        m_pMdiArea->setActiveSubWindow(active);
    return 0;
}

int CMainFrame::OnShowDetectionView() {
    if (!m_pDetectionFrame)
        return -1;
    if (m_pDetectionFrame->isHidden())
        m_pDetectionFrame->show();
    else if (m_pDetectionFrame->isMinimized())
        m_pDetectionFrame->showNormal();
    m_pMdiArea->setActiveSubWindow(m_pDetectionFrame);
    return 0;
}

int CMainFrame::OnGetThreshold(int* pThreshold) const {
    if (!pThreshold)
        return -1;
    *pThreshold = m_wndThreshBar->position();
    return 0;
}

// The threshold bar is locked for the length of a run, so the user cannot move it until
// OnDetectionEnded unlocks it.
void CMainFrame::OnDetectionStarted() {
    m_wndThreshBar->setEnabled(false);
    UpdateCommandUI();
}

void CMainFrame::OnDetectionEnded() {
    m_wndThreshBar->setEnabled(true);
    UpdateCommandUI();
}

// A null pUI carries the command out, any other asks for its state. The first target that returns
// true ends the search, so a child's answer overrides the frame's own table. For example,
// ID_DETECTION_START with the Edit View active gets down to the switch if neither that child nor
// the owner takes it.
bool CMainFrame::OnCmdMsg(int nID, CCmdUI* pUI) {
    // The framework's order: active view and document, the main frame, the application.
    if (CChildFrame* child = activeChild(); child && child->RouteCmdMsg(nID, pUI))
        return true;
    if (FrameCmdMsg(nID, pUI))
        return true;
    if (m_pOwner && m_pOwner->OnCmdMsg(nID, pUI))
        return true;
    // Detection and playback commands reach their windows from whichever child is active.
    switch (nID) {
    case ID_DETECTION_STOP:
    case ID_DETECTION_START:
    case ID_DETECTION_RESTART:
        if (!m_pDetectionFrame)
            return false;
        // The window is brought up only when the command is carried out. A state query must not do
        // so, as UpdateCommandUI runs often and would keep bringing the window up.
        if (!pUI)
            OnShowDetectionView();
        return m_pDetectionFrame->RouteCmdMsg(nID, pUI);
    case ID_COMPRESSION_OPTIONS:
    case ID_FPS_MAXIMUM:
    case ID_FILE_PROPERTIES:
    case ID_FPS_5:
    case ID_FPS_OTHER:
    case ID_INTERVAL_ALL:
    case ID_INTERVAL_OTHER:
    case ID_SAVE_VIDEO:
    case ID_SAVE_AUDIO:
        return m_pDetectionFrame && m_pDetectionFrame->RouteCmdMsg(nID, pUI);
    case ID_PLAY_MOVIE:
        if (!m_pPlayerFrame)
            return false;
        if (!pUI)
            OnShowMoviePlayer();
        return m_pPlayerFrame->RouteCmdMsg(nID, pUI);
    default:
        return false;
    }
}

// Built once, on the first call, and shared; the functions get the frame as an argument instead of
// capturing it. The helper lambdas are static so that others can use them without a capture.
const CCommandTable<CMainFrame>& CMainFrame::commands() {
    using Frame = CMainFrame;
    using S = CCommandState;
    static const auto enabled = [](const Frame&, int) { return S::enabledIf(true); };
    static const auto disabled = [](const Frame&, int) { return S::enabledIf(false); };
    static const auto nothing = [](Frame&, int) {};
    static const auto childFrame = [](const Frame& f, int id) -> CChildFrame* {
        switch (id) {
        case ID_VIEW_EDIT_VIEW:
            return f.m_pEditFrame;
        case ID_VIEW_DETECTION_VIEW:
            return f.m_pDetectionFrame;
        default:
            return f.m_pPlayerFrame;
        }
    };
    // A child that is not registered gives a disabled, unchecked item. A minimised one is not
    // hidden and so still counts as checked.
    static const auto childState = [](const Frame& f, int id) {
        CChildFrame* child = childFrame(f, id);
        return S::check(child != nullptr, child && !child->isHidden());
    };
    static const auto toggleChild = [](Frame& f, int id) { f.ToggleChildFrame(childFrame(f, id)); };
    // Undo and Redo belong to the Edit View; elsewhere they are grayed with their fixed text.
    static const auto cantUndo = [](const Frame&, int id) {
        S s = S::enabledIf(false);
        s.text = id == ID_EDIT_UNDO ? app_text::kCantUndo : app_text::kCantRedo;
        return s;
    };
    static const auto tile = [](Frame& f, int id) { f.tile(id == ID_WINDOW_TILE_HORZ); };
    static const CCommandTable<Frame> table{
        {ID_FILE_PRINT, disabled, nothing},
        {ID_FILE_PRINT_PREVIEW, disabled, nothing},
        {ID_FILE_PRINT_SETUP, disabled, nothing},
        {ID_FILE_PAGE_SETUP, disabled, nothing},
        {ID_EDIT_UNDO, cantUndo, nothing},
        {ID_EDIT_REDO, cantUndo, nothing},
        {ID_VIEW_TOOLBAR,
         [](const Frame& f, int) { return S::check(true, !f.m_wndToolBar->isHidden()); },
         [](Frame& f, int) { f.m_wndToolBar->setVisible(f.m_wndToolBar->isHidden()); }},
        {ID_VIEW_STATUS_BAR,
         [](const Frame& f, int) { return S::check(true, !f.m_wndStatusBar->isHidden()); },
         [](Frame& f, int) { f.m_wndStatusBar->setVisible(f.m_wndStatusBar->isHidden()); }},
        {ID_VIEW_THRESHOLD_BAR,
         [](const Frame& f, int) { return S::check(true, !f.m_wndThreshBar->isHidden()); },
         [](Frame& f, int) { f.ToggleThresholdBar(); }},
        {ID_VIEW_DIFFERENCE_GRAPH,
         [](const Frame& f, int) { return S::check(true, !f.m_wndGraphBar->isHidden()); },
         [](Frame& f, int) { f.m_wndGraphBar->setVisible(f.m_wndGraphBar->isHidden()); }},
        {ID_VIEW_EDIT_VIEW, childState, toggleChild},
        {ID_VIEW_DETECTION_VIEW, childState, toggleChild},
        {ID_VIEW_MOVIE_PLAYER, childState, toggleChild},
        {ID_WINDOW_CASCADE, enabled, [](Frame& f, int) { f.m_pMdiArea->cascadeSubWindows(); }},
        {ID_WINDOW_TILE_HORZ, enabled, tile},
        {ID_WINDOW_TILE_VERT, enabled, tile},
        {ID_RESTORE_LOCATIONS, enabled, [](Frame& f, int) { f.RestoreLocations(); }},
        {ID_HELP_FINDER, enabled, [](Frame& f, int) { f.showHelp(); }},
        {ID_HELP, enabled, [](Frame& f, int) { f.showHelp(); }},
        {ID_CONTEXT_HELP, enabled,
         [](Frame& f, int) {
             f.SetMessageText(QString::fromUtf8(app_text::kContextHelp));
             QWhatsThis::enterWhatsThisMode();
         }},
    };
    return table;
}

bool CMainFrame::FrameCmdMsg(int nID, CCmdUI* pUI) {
    return RouteCommand(commands(), *this, nID, pUI);
}

bool CMainFrame::OnCommand(int nID) {
    const bool handled = OnCmdMsg(nID, nullptr);
    // Qt flips the mark of a checkable action before triggered arrives. This refresh sets it back
    // to what the handlers report, which also undoes the flip when a command was refused or had no
    // effect.
    UpdateCommandUI();
    return handled;
}

CCmdUI CMainFrame::QueryCommand(int nID) {
    CCmdUI ui(nID);
    if (!OnCmdMsg(nID, &ui))
        ui.Enable(false);
    return ui;
}

void CMainFrame::applyUI(QAction* a, const CCmdUI& ui) {
    a->setEnabled(ui.m_bEnabled);
    a->setVisible(ui.m_bVisible);
    if (ui.m_bCheckSet) {
        a->setCheckable(true);
        a->setChecked(ui.m_bChecked);
    } else if (a->isCheckable()) {
        // The mark is cleared while the action can still hold one, so that no old check reappears
        // when it becomes checkable again.
        a->setChecked(false);
        a->setCheckable(false);
    }
    const CCommandSpec* spec = findCommand(ui.m_nID);
    // A text set by the handler wins, then the one from the command table, then the present one.
    // The table's text is what brings an item back to its standard wording once a handler stops
    // supplying its own.
    const QString text = ui.m_bTextSet ? ui.m_strText
                         : spec        ? QString::fromUtf8(spec->text)
                                       : a->text();
    if (a->text() != text)
        a->setText(text);
}

void CMainFrame::UpdateCommandUI() {
    // Child windows and the dock still send signals while the main window goes down; after
    // closeEvent has set the flag they query nothing.
    if (m_bClosing)
        return;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        applyUI(it.value(), QueryCommand(it.key()));
}

void CMainFrame::SetMessageText(const QString& text) {
    m_wndStatusBar->showMessage(text);
}

QString CMainFrame::GetMessageText() const {
    return m_wndStatusBar->currentMessage();
}

// Does nothing while the window is minimised or before the Detection View is registered. An empty
// movie title, or no document, gives the plain application title.
void CMainFrame::UpdateTitle() {
    if (isMinimized() || !m_pDetectionFrame)
        return;
    const QString title = m_pDetectionDoc ? m_pDetectionDoc->GetTitle() : QString();
    setWindowTitle(title.isEmpty() ? QString::fromUtf8(app_text::kAppTitle)
                                   : QString::fromUtf8(app_text::kTitleMovie).arg(title));
}

void CMainFrame::tile(bool horizontal) {
    QList<QMdiSubWindow*> visible;
    for (QMdiSubWindow* w : m_pMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (!w->isHidden() && !w->isMinimized())
            visible.append(w);
    if (visible.isEmpty())
        return;
    const QSize area = m_pMdiArea->viewport()->size();
    const int n = static_cast<int>(visible.size());
    // Both edges of a tile are computed from the whole area, so rounding leaves neither gap nor
    // overlap. With height 500 and three windows the edges are 0, 166, 333 and 500, which makes
    // heights of 166, 167 and 167.
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* w = visible[i];
        if (w->isMaximized())
            w->showNormal();
        // Horizontal tiles lie one above the other; vertical tiles stand side by side.
        if (horizontal)
            w->setGeometry(0, area.height() * i / n, area.width(),
                           area.height() * (i + 1) / n - area.height() * i / n);
        else
            w->setGeometry(area.width() * i / n, 0,
                           area.width() * (i + 1) / n - area.width() * i / n, area.height());
    }
}

void CMainFrame::showHelp() {
    // One dialog is kept and shown again on later calls. The QPointer turns null by itself if the
    // dialog is deleted, and the next call then makes a new one.
    if (!m_pHelp)
        m_pHelp = new CHelpDlg(this);
    m_pHelp->show();
    m_pHelp->raise();
    m_pHelp->activateWindow();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The window manager maximises the window after it is first shown; lay the children out
    // again for the final client area once.
    if (isVisible() && !m_bRelaidOutWhenShown && isMaximized() && m_pDetectionFrame) {
        // Set before the layout runs, so that a further resize during it would not start it again.
        m_bRelaidOutWhenShown = true;
        RestoreLocations();
    }
    UpdateTitle();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_pOwner) {
        // With an owner this event never closes the window; the owner is only told of the wish.
        // m_bClosing stays false, so command states keep updating if the application goes on.
        event->ignore();
        m_pOwner->OnCloseRequest();
        return;
    }
    m_bClosing = true;
    QMainWindow::closeEvent(event);
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Restored from the task bar: the progress title gives way to the movie's title.
    if (event->type() == QEvent::WindowStateChange)
        UpdateTitle();
}

bool CMainFrame::event(QEvent* event) {
    // Handled here because QMainWindow would show an empty tip as an empty status bar.
    if (event->type() == QEvent::StatusTip) {
        // Leaving a menu item or a button brings the idle text back.
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        m_wndStatusBar->showMessage(tip.isEmpty() ? QString::fromUtf8(app_text::kIdle) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

QString CMainFrame::droppedFile(const QMimeData* mime) const {
    if (!mime || !mime->hasUrls())
        return {};
    // The first local regular file counts; folders, remote addresses and further files are passed
    // over. Dropping a folder together with two movies thus yields one movie.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            return url.toLocalFile();
    return {};
}

// A dropped movie is only read: taken as a copy, so that the source never deletes its file
// as it would after a move.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that is not accepted here gets no move or drop events, so dragMoveEvent need not look
    // at the file again.
    if (!droppedFile(event->mimeData()).isEmpty() && m_pOwner && m_pOwner->CanOpenFile() &&
        (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QString path = droppedFile(event->mimeData());
    // Asked again because the answer may have changed since the drag entered, for instance when
    // the owner no longer allows a movie to be opened.
    if (path.isEmpty() || !m_pOwner || !m_pOwner->CanOpenFile() ||
        !(event->possibleActions() & Qt::CopyAction))
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drag may have come from another application's window, which would otherwise keep the
    // focus while the movie opens here.
    activateWindow();
    m_pOwner->OpenFile(path);
}
