// The Movie Player: its document (the open movie's path and the play list of scenes) and its
// view, which plays the list span by span in the embedded player and starts "Insert New Scene"
// drags onto the Detection View.
#pragma once

#include "detection/CutDetectionDoc.h"
#include "views/ActiveMovie.h"
#include "views/ViewHost.h"

#include <QAbstractScrollArea>
#include <functional>
#include <string>
#include <vector>

class CMoviePlayerDoc {
public:
    // host is borrowed and must outlive the document.
    explicit CMoviePlayerDoc(IViewHost* host) : m_pHost(host) {}

    // The view's update (hint 1 = play, 0 = load only).
    void setUpdateViews(std::function<void(int)> update) { m_updateViews = std::move(update); }

    // WM_PLAY_SCENE: a null position plays the whole movie.
    void SetPlayScene(POSITION scene);
    // A null list plays the whole movie.
    void SetPlayList(const CPositionList* list);
    // WM_PLAY_SCENES: -1 (and nothing changes) for a null list, else 0.
    int OnPlayScenes(const CPositionList* list);
    bool OnOpenDocument(const QString& path);
    void DeleteContents() { m_playList.clear(); }
    // Frames of span i of the play list; the whole movie (0, -1) for an empty list.
    bool GetSpan(int i, int& first, int& last) const;

    const QString& GetPathName() const { return m_strPathName; }
    const CPositionList& playList() const { return m_playList; }

    static const CCommandTable<CMoviePlayerDoc>& commands();
    bool handlesCommand(int id) const;
    CCommandState commandState(int id) const;
    void onCommand(int id);

private:
    void updateAllViews(int hint) {
        if (m_updateViews)
            m_updateViews(hint);
    }

    IViewHost* m_pHost;
    CPositionList m_playList;
    QString m_strPathName;
    std::function<void(int)> m_updateViews;
};

class CMoviePlayerView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // doc and host are borrowed and must outlive the view.
    CMoviePlayerView(CMoviePlayerDoc* doc, IViewHost* host, QWidget* parent = nullptr);

    CMoviePlayerDoc* GetDocument() const { return m_pDoc; }
    CActiveMovie& movie() { return m_movie; }
    int currentIndex() const { return m_nIndex; }
    int spanEnd() const { return m_nEnd; }
    bool isDragging() const { return m_bDragging; }

    void OnUpdate(int hint);
    void PauseIfRunning();
    void RunIfStopped();
    void StopAndReset();
    void ResetToFirstSpan();
    void PlaySpan(int first, int last);
    void LayoutControl();
    // Stands paused at a frame: the play list gives way to the whole movie, so that Run plays
    // on from there.
    void ShowFrame(int frame);

protected:
    void resizeEvent(class QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(class QMouseEvent* e) override;
    void mouseMoveEvent(class QMouseEvent* e) override;
    void mouseReleaseEvent(class QMouseEvent* e) override;

private:
    void OnOpenComplete();
    void OnStateChange(int oldState, int newState);
    void OnTimer();
    void OnNextSelectionStarted();
    void OnError(short code, const QString& description, const QString& source, bool* cancel);
    bool loaded() const { return !m_movie.FileName().isEmpty(); }
    // Moves on to the next span when there is one; false at the end of the list.
    bool advance();
    // Gives the player the span after the current one, to go on into without a gap.
    void queueNextSpan();
    // Marks the play list's spans on the player's slider.
    void markSpans();
    void placeControl();

    CMoviePlayerDoc* m_pDoc;
    IViewHost* m_pHost;
    CActiveMovie m_movie;
    int m_nEnd = 0;
    int m_nQueuedEnd = 0; // m_nEnd of the span queued in the player
    bool m_bOpenError = false;
    int m_nIndex = 0;
    bool m_bDragging = false;
    QPoint m_controlPos;
};
