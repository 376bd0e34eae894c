/*
 * Keeps the open movie's path and the scenes to play, and drives the embedded player through the
 * scenes' frame spans in list order. A change to the document calls the view's hook with a hint;
 * the view then loads the file, or sets up the first span and, with hint 1, starts playing. The
 * span after the current one is queued in the player, whose signals move the view's index and end
 * frame along. Spans are looked up afresh in the scene list, so a scene removed meanwhile is
 * noticed. The view also places and scrolls the player control and handles the drag that inserts a
 * scene.
 */
#include "views/MoviePlayer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>

// ---- document -------------------------------------------------------------------------------

void CMoviePlayerDoc::SetPlayScene(POSITION scene) {
    // The list must be complete before the hook runs, because the view reads it back through
    // GetSpan during that call. A null scene leaves it empty, which stands for the whole movie.
    m_playList.clear();
    if (scene)
        m_playList.push_back(scene);
    updateAllViews(1);
}

void CMoviePlayerDoc::SetPlayList(const CPositionList* list) {
    m_playList.clear();
    if (list)
        m_playList = *list;
    updateAllViews(1);
}

int CMoviePlayerDoc::OnPlayScenes(const CPositionList* list) {
    // Refused here because SetPlayList would take null as a request for the whole movie.
    if (!list)
        return -1;
    SetPlayList(list);
    return 0;
}

bool CMoviePlayerDoc::OnOpenDocument(const QString& path) {
    // The previous movie's scenes go before the update, or the view would take its first span from
    // them. The result is true for whatever path is given, as the file is not looked at here.
    DeleteContents();
    m_strPathName = path;
    updateAllViews(0);
    return true;
}

bool CMoviePlayerDoc::GetSpan(int i, int& first, int& last) const {
    // Both outputs stay untouched on failure. A caller that presets them to 0 and -1 therefore
    // falls back to the whole movie.
    if (!m_pHost->hasDetectionFrame())
        return false;
    if (m_playList.empty()) {
        // An empty list has span 0 alone, so a loop over the spans or a lookup of the next one
        // ends after it.
        if (i != 0)
            return false;
        first = 0;
        last = -1;
        return true;
    }
    if (i < 0 || i >= static_cast<int>(m_playList.size()))
        return false;
    SceneInfo info;
    // A scene that left the detection list since the request ends the list instead.
    if (!m_pHost->scenes().info(m_playList[static_cast<std::size_t>(i)], info))
        return false;
    first = info.frame;
    last = info.lastFrame;
    return true;
}

const CCommandTable<CMoviePlayerDoc>& CMoviePlayerDoc::commands() {
    static const CCommandTable<CMoviePlayerDoc> table{
        {views_cmd::ID_PLAY_MOVIE,
         [](const CMoviePlayerDoc& d, int) {
             return CCommandState::enabledIf(!d.m_strPathName.isEmpty());
         },
         [](CMoviePlayerDoc& d, int) { d.SetPlayList(nullptr); }},
    };
    return table;
}

bool CMoviePlayerDoc::handlesCommand(int id) const {
    return commands().handles(id);
}

CCommandState CMoviePlayerDoc::commandState(int id) const {
    return commands().state(*this, id);
}

void CMoviePlayerDoc::onCommand(int id) {
    commands().run(*this, id);
}

// ---- view -----------------------------------------------------------------------------------

CMoviePlayerView::CMoviePlayerView(CMoviePlayerDoc* doc, IViewHost* host, QWidget* parent)
    : QAbstractScrollArea(parent), m_pDoc(doc), m_pHost(host), m_movie(viewport()) {
    m_movie.resize(172 * 3 / 2, 162 * 2 - 40); // the form's control before a movie is laid out
    m_controlPos = QPoint(13, 10);
    placeControl();
    connect(&m_movie, &CActiveMovie::OpenComplete, this, &CMoviePlayerView::OnOpenComplete);
    connect(&m_movie, &CActiveMovie::StateChange, this, &CMoviePlayerView::OnStateChange);
    connect(&m_movie, &CActiveMovie::Timer, this, &CMoviePlayerView::OnTimer);
    connect(&m_movie, &CActiveMovie::Error, this, &CMoviePlayerView::OnError);
    connect(&m_movie, &CActiveMovie::NextSelectionStarted, this,
            &CMoviePlayerView::OnNextSelectionStarted);
    connect(&m_movie, &CActiveMovie::SoundStatus, this,
            [this](const QString& text) { m_pHost->setMessageText(text); });
    connect(&m_movie, &CActiveMovie::WindowSizeChanged, this, [this] {
        if (loaded())
            LayoutControl();
    });
    m_pDoc->setUpdateViews([this](int hint) { OnUpdate(hint); });
}

void CMoviePlayerView::placeControl() {
    // The bar values are subtracted from the control's place in the full layout: at x = 12 with
    // the bar at 40 it sits at -28.
    m_movie.move(m_controlPos -
                 QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void CMoviePlayerView::scrollContentsBy(int, int) {
    // The deltas can be ignored, since the place is worked out from the bars' current values.
    placeControl();
}

void CMoviePlayerView::PauseIfRunning() {
    if (loaded() && m_movie.CurrentState() == CActiveMovie::Running)
        m_movie.Pause();
}

void CMoviePlayerView::RunIfStopped() {
    if (loaded() && m_movie.CurrentState() != CActiveMovie::Running)
        m_movie.Run();
}

void CMoviePlayerView::StopAndReset() {
    if (loaded() && m_movie.CurrentState() == CActiveMovie::Running)
        m_movie.Stop();
    ResetToFirstSpan();
}

void CMoviePlayerView::ResetToFirstSpan() {
    // The index has to be 0 before queueNextSpan, which looks up the span after it. If GetSpan
    // fails, the preset 0 and -1 make PlaySpan take the whole movie.
    m_nIndex = 0;
    int first = 0, last = -1;
    m_pDoc->GetSpan(0, first, last);
    PlaySpan(first, last);
    queueNextSpan();
    markSpans();
}

void CMoviePlayerView::markSpans() {
    std::vector<std::pair<int, int>> spans;
    int first = 0, last = -1;
    // An end of -1 becomes the last frame number: 500 frames are marked as 0 to 499.
    for (int i = 0; m_pDoc->GetSpan(i, first, last); ++i)
        spans.emplace_back(first, last == -1 ? m_movie.frameCount() - 1 : last);
    m_movie.SetMarkedSpans(std::move(spans));
}

void CMoviePlayerView::queueNextSpan() {
    int first = 0, last = -1;
    if (!loaded() || !m_pDoc->GetSpan(m_nIndex + 1, first, last))
        return;
    // Kept apart from m_nEnd, because the current span still plays to its own end until the player
    // reports the switch.
    m_nQueuedEnd = last == -1 ? static_cast<int>(std::trunc(m_movie.Duration())) : last;
    m_movie.SetNextSelection(first, m_nQueuedEnd);
}

void CMoviePlayerView::OnNextSelectionStarted() {
    // The player is already in the queued span, so the index and end just catch up with it;
    // calling PlaySpan here would set its position back to the span's start.
    ++m_nIndex;
    m_nEnd = m_nQueuedEnd;
    // A scene that left the detection list since it was queued ends the list there.
    int first = 0, last = -1;
    if (!m_pDoc->GetSpan(m_nIndex, first, last)) {
        StopAndReset();
        return;
    }
    queueNextSpan();
}

void CMoviePlayerView::PlaySpan(int first, int last) {
    if (!loaded())
        return;
    if (m_movie.DisplayMode() != 1)
        m_movie.SetDisplayMode(1);
    // An end of -1 stands for the movie's duration without its fraction, so 250.7 gives 250.
    // OnStateChange and OnTimer compare the position with this value.
    m_nEnd = last == -1 ? static_cast<int>(std::trunc(m_movie.Duration())) : last;
    m_movie.SetSelectionStart(first);
    m_movie.SetCurrentPosition(first);
    m_movie.SetSelectionEnd(m_nEnd);
}

void CMoviePlayerView::LayoutControl() {
    const QSize client = viewport()->size();
    if (m_movie.FitsToPane()) {
        // The control fills the pane (scrolling only below the panel's own size).
        const QSize least(m_movie.panelMinimumWidth(), CActiveMovie::kPanelHeight + 48);
        // The larger size wins in each direction: a pane 100 wide with a least width of 200 gives
        // a control 200 wide and a scroll range of 0 to 100.
        const QSize size = client.expandedTo(least);
        m_controlPos = QPoint(0, 0);
        m_movie.resize(size);
        horizontalScrollBar()->setRange(0, std::max(0, size.width() - client.width()));
        horizontalScrollBar()->setPageStep(client.width());
        verticalScrollBar()->setRange(0, std::max(0, size.height() - client.height()));
        verticalScrollBar()->setPageStep(client.height());
        placeControl();
        m_movie.update();
        return;
    }
    int w = m_movie.ImageSourceWidth();
    int h = m_movie.ImageSourceHeight();
    if (m_movie.MovieWindowSize() == 1) {
        w *= 2;
        h *= 2;
    }
    // A picture narrower than the panel gets the panel's width, so that nothing is clipped.
    w = std::max(w, m_movie.panelMinimumWidth() - 2);
    // Half the spare room goes on each side, or a margin of 12 when there is none. With w = 352, a
    // client width of 800 leaves 446, so x is 223; a width of 300 leaves -54, so x is 12.
    int x = client.width() - w - 2;
    x = x > 0 ? x >> 1 : 12;
    int y = client.height() - h - CActiveMovie::kPanelHeight;
    y = y > 0 ? y >> 1 : 12;
    m_controlPos = QPoint(x, y);
    m_movie.resize(w + 2, h + CActiveMovie::kPanelHeight);
    // Counts the margin on both sides. With w = 352 and x = 12 the total is 378, so a client 300
    // wide scrolls by up to 78; a centred control comes out no wider than the client and has a
    // range of 0.
    const QSize total(w + 2 * x + 2, h + 2 * y + CActiveMovie::kPanelHeight);
    horizontalScrollBar()->setRange(0, std::max(0, total.width() - client.width()));
    horizontalScrollBar()->setPageStep(client.width());
    verticalScrollBar()->setRange(0, std::max(0, total.height() - client.height()));
    verticalScrollBar()->setPageStep(client.height());
    placeControl();
    m_movie.update();
}

void CMoviePlayerView::ShowFrame(int frame) {
    PauseIfRunning();
    if (!loaded() || frame < 0)
        return;
    // Emptied directly rather than through SetPlayList, whose update would start the movie.
    m_pDoc->DeleteContents();
    m_nIndex = 0;
    PlaySpan(0, -1);
    markSpans();
    // Held at least one below the end, so that a later Run has something left to play: with an end
    // of 250, frame 400 becomes 249.
    m_movie.SetCurrentPosition(std::min(frame, std::max(0, m_nEnd - 1)));
}

void CMoviePlayerView::OnUpdate(int hint) {
    PauseIfRunning();
    const QString path = m_pDoc->GetPathName();
    if (path.isEmpty())
        return;
    // A new path just starts the load; the first span is set up in OnOpenComplete, when the
    // movie's length can be asked for. With the same path the spans are set at once.
    if (m_movie.FileName().toUtf8() != path.toUtf8()) {
        m_movie.SetFileName(path);
        return;
    }
    ResetToFirstSpan();
    if (hint == 1)
        RunIfStopped();
}

void CMoviePlayerView::OnOpenComplete() {
    // After an error one completion is swallowed, so no span is set up for a movie that failed to
    // open. The flag is cleared for the next file.
    if (m_bOpenError) {
        m_bOpenError = false;
        return;
    }
    ResetToFirstSpan();
    LayoutControl();
}

bool CMoviePlayerView::advance() {
    int first = 0, last = -1;
    if (!m_pDoc->GetSpan(m_nIndex + 1, first, last))
        return false;
    ++m_nIndex;
    // Paused while position and selection are changed, then run again. The index has already
    // moved, so queueNextSpan looks beyond the new span.
    PauseIfRunning();
    PlaySpan(first, last);
    queueNextSpan();
    RunIfStopped();
    return true;
}

void CMoviePlayerView::OnStateChange(int oldState, int newState) {
    // Goes on just for a change from another state into state 0. For a span ending at 20, arriving
    // there at 20 starts the next span, while arriving at 15 counts as a stop by hand and returns
    // to the first.
    if (oldState == 0 || newState != 0)
        return;
    if (m_movie.CurrentPosition() >= m_nEnd) {
        if (!advance())
            StopAndReset();
    } else {
        StopAndReset();
    }
}

void CMoviePlayerView::OnTimer() {
    // The player goes on into the queued span by itself; this only catches a span it was not
    // given. The last frame of a span has its whole time on screen.
    if (m_movie.CurrentPosition() > m_nEnd)
        advance();
}

void CMoviePlayerView::OnError(short, const QString& description, const QString&, bool*) {
    // Set before the message box opens, so that a completion arriving while it is up already finds
    // the flag.
    m_bOpenError = true;
    m_pHost->messageBox(description.isEmpty() ? QString(views_text::kPlayerError) : description,
                        QString(), views_mb::MB_ICONSTOP);
}

void CMoviePlayerView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    if (loaded())
        LayoutControl();
}

void CMoviePlayerView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || m_bDragging ||
        m_movie.CurrentState() == CActiveMovie::Running)
        return;
    // The grab keeps move and release events coming outside the viewport. One override cursor is
    // pushed here and must be popped once, in mouseReleaseEvent; in between it is replaced, not
    // stacked.
    m_bDragging = true;
    viewport()->grabMouse();
    QApplication::setOverrideCursor(Qt::DragCopyCursor);
}

namespace {
// A plain rectangle test in the widget's own coordinates; a null widget counts as outside.
bool insideWindow(QWidget* w, QPoint globalPos) {
    return w && w->rect().contains(w->mapFromGlobal(globalPos));
}
} // namespace

void CMoviePlayerView::mouseMoveEvent(QMouseEvent* e) {
    if (!m_bDragging || !(e->buttons() & Qt::LeftButton))
        return;
    if (viewport()->rect().contains(e->pos())) {
        QApplication::changeOverrideCursor(Qt::DragCopyCursor);
        return;
    }
    if (!m_pHost->hasDetectionFrame())
        return;
    const QPoint gp = e->globalPosition().toPoint();
    QWidget* target = m_pHost->detectionFrameWindow();
    const bool over = insideWindow(target, gp) && target->isVisible();
    QApplication::changeOverrideCursor(over ? Qt::DragCopyCursor : Qt::ForbiddenCursor);
}

void CMoviePlayerView::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_bDragging)
        return;
    // The drag is fully undone before the question is asked, since a message box needs the mouse
    // and the normal cursor.
    m_bDragging = false;
    QApplication::restoreOverrideCursor();
    viewport()->releaseMouse();
    if (!m_pHost->hasDetectionFrame() ||
        !insideWindow(m_pHost->detectionFrameWindow(), e->globalPosition().toPoint()))
        return;
    const int answer =
        m_pHost->messageBox(views_text::kInsertSceneAsk, views_text::kInsertSceneTitle,
                            views_mb::MB_YESNO | views_mb::MB_ICONQUESTION);
    // The scene goes in at the position the player has when the question is answered, not at the
    // drop point.
    if (answer == views_mb::IDYES)
        m_pHost->insertScene(static_cast<int>(m_movie.CurrentPosition()));
}
