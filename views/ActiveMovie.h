// The embedded movie player: an AVI movie decoded by the platform layer, shown scaled to fit
// the pane (keeping its aspect ratio), or at normal or double size, above an 80-pixel control
// panel (run, pause, stop, the sizes, position slider with the spans being played marked, frame
// and time readout; the control is never narrower than the panel needs). Positions are frames
// (display mode 1) or seconds (0); playing starts at the current position and stops by itself at
// the selection end. Video is decoded on its own thread ahead of display and paced by the audio
// clock, or by the wall clock when the movie is silent or no audio device exists.
//
// Notices: OpenComplete after a new file name is loaded (queued), Error with a description when
// it cannot be, StateChange on every change of CurrentState, Timer on every tick while running.
//
// A selection may have a next one (SetNextSelection): playing then goes on into it at the end of
// the selection, with no gap in picture or sound, and says so with NextSelectionStarted. With
// sound, the pictures follow the time the audio device has played; playing waits for the device
// to start, and goes on without sound (saying why in SoundStatus) only when the device fails.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QSlider;
class QTimer;
class QToolButton;
class CMovieDecoder;
class CAudioOut;

class CActiveMovie : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelHeight = 80;
    enum State { Stopped = 0, Paused = 1, Running = 2 };

    explicit CActiveMovie(QWidget* parent = nullptr);
    ~CActiveMovie() override;

    void Run();
    void Pause();
    void Stop();

    int ImageSourceWidth() const { return m_nWidth; }
    int ImageSourceHeight() const { return m_nHeight; }
    QString FileName() const { return m_strFileName; }
    // Loads a movie (OpenComplete or Error follows from the event loop); empty unloads.
    void SetFileName(const QString& path);
    // Frames in display mode 1, seconds in mode 0.
    double Duration() const;
    double CurrentPosition() const;
    void SetCurrentPosition(double pos);
    void SetSelectionStart(double pos);
    void SetSelectionEnd(double pos);
    // The selection to play right after this one; a new selection start forgets it. Given
    // while running, it counts once the running selection has no next one yet.
    void SetNextSelection(double start, double end);
    int CurrentState() const { return m_nState; }
    int DisplayMode() const { return m_nDisplayMode; }
    void SetDisplayMode(int mode) { m_nDisplayMode = mode == 0 ? 0 : 1; }
    // 1: the picture is shown at double size. Setting a size ends fitting to the pane.
    int MovieWindowSize() const { return m_nWindowSize; }
    void SetMovieWindowSize(int size);
    // Whether the picture is scaled to fit whatever size the control is given (the default).
    bool FitsToPane() const { return m_bFit; }
    void SetFitToPane(bool on);
    // The narrowest the control can be without clipping its panel.
    int panelMinimumWidth() const;
    // Frame spans (first, last) the slider marks: those of the scenes being played.
    void SetMarkedSpans(std::vector<std::pair<int, int>> spans);
    const std::vector<std::pair<int, int>>& markedSpans() const;
    // Where the picture is drawn in the control.
    QRect pictureRect() const;

    // ---- for tests and benchmarks
    // Replaces the clock (microseconds, monotonic) and plays silently by it; null restores the
    // wall clock.
    void setClock(std::function<std::int64_t()> nowUs);
    // One step of the periodic timer: advances the position from the clock and shows the frame
    // due. Runs by itself every few milliseconds while playing.
    void tick();
    int frameCount() const { return m_nFrames; }
    double framesPerSecond() const;
    int displayedFrame() const { return m_nShownFrame; }
    long framesShown() const { return m_nFramesShown; }
    long framesDropped() const { return m_nFramesDropped; }
    void resetFrameCounters();
    bool hasAudioOutput() const;
    // Waits (up to ms) until the frame at the current position is decoded and shown.
    bool waitForFrame(int ms);
    const QImage& currentImage() const { return m_image; }
    // Whether the periodic timer runs on its own (tests drive tick() by hand when off).
    void setAutoTick(bool on) { m_bAutoTick = on; }
    // Called while playing with each frame the moment its time on screen begins (the first
    // one when the clock starts), and the clock's time then.
    void setFrameShownHook(std::function<void(int frame, std::int64_t us)> hook) {
        m_frameShown = std::move(hook);
    }

signals:
    void Error(short code, const QString& description, const QString& source, bool* cancelDisplay);
    void OpenComplete();
    void StateChange(int oldState, int newState);
    void Timer();
    // The user switched between fitting, normal and double size on the panel.
    void WindowSizeChanged(int size);
    // Playing went on from the selection's end into the next selection, which is now the
    // selection.
    void NextSelectionStarted();
    // A text for the status bar about the sound, such as why the movie plays without it.
    void SoundStatus(const QString& text);

protected:
    void paintEvent(class QPaintEvent* e) override;
    void resizeEvent(class QResizeEvent* e) override;

private:
    std::int64_t now() const;
    int toFrames(double pos) const;
    double fromFrames(int frames) const;
    void setState(int state);
    void seekDisplay(int frame);
    void endReached();
    void updatePanel();
    void closeMovie();
    // Shows the decoded frame `frame` of decoder range `part` once it is ready, dropping those
    // before it.
    void takeDecodedFrames(int part, int frame, bool playing);
    // Starts playing from the current position: the pictures, the sound and the clock.
    void startRun();
    // Microseconds of the run heard (or passed, without sound); -1 while the sound has not
    // started.
    std::int64_t runTime();
    void startSound();
    void soundFailed(const QString& why);
    void reportShown(std::int64_t runTime);

    // Movie.
    QString m_strFileName;
    std::unique_ptr<CMovieDecoder> m_pDecoder;
    std::unique_ptr<CAudioOut> m_pAudio;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFrames = 0;
    std::uint32_t m_nRate = 25; // frames per second = rate / scale
    std::uint32_t m_nScale = 1;

    // Player state, positions in frames.
    int m_nState = Stopped;
    int m_nDisplayMode = 0;
    int m_nWindowSize = 0;
    bool m_bFit = true;
    int m_nPosition = 0;
    int m_nSelStart = 0;
    int m_nSelEnd = 0;
    struct Span {
        int first;
        int last; // the last frame played (the selection end within the movie)
        int end;  // the selection end as given
    };
    struct NextSelection {
        int start;
        int end;
    };
    Span clampedSpan(int first, int end) const;
    std::deque<Span> m_run;   // the spans of this run still to play, the front one now
    int m_nRunPart = 0;       // the front span's place in the run (the decoder's part)
    long m_nFramesBefore = 0; // frames of the run's spans before the front one
    std::optional<NextSelection> m_next;
    bool m_bSoundClock = false;       // the run is paced by the audio device
    bool m_bSoundStarted = false;     // ... which was given the run's sound
    std::int64_t m_nRunClock = 0;     // clock at the start of wall-clock pacing
    std::int64_t m_nRunClockBase = 0; // run time then
    std::int64_t m_nLastRunTime = 0;
    std::int64_t m_nReported = -1; // the last part and frame given to the frame-shown hook
    std::function<std::int64_t()> m_clock;
    std::function<void(int, std::int64_t)> m_frameShown;
    bool m_bAutoTick = true;

    // Display.
    QImage m_image;
    int m_nShownFrame = -1;
    int m_nShownPart = 0; // the decoder range the shown frame came from
    long m_nFramesShown = 0;
    long m_nFramesDropped = 0;

    QTimer* m_pTimer;
    QToolButton* m_pRun;
    QToolButton* m_pPause;
    QToolButton* m_pStop;
    QToolButton* m_pDouble;
    QToolButton* m_pFit;
    class CSpanSlider* m_pSlider;
    QLabel* m_pReadout;
    bool m_bSliderUpdate = false;
};
