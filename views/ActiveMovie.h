// The embedded movie player: an AVI movie decoded by the platform layer, shown at normal or
// double size above an 80-pixel control panel (run, pause, stop, position slider, frame and
// time readout). Positions are frames (display mode 1) or seconds (0); playing starts at the
// current position and stops by itself at the selection end. Video is decoded on its own thread
// ahead of display and paced by the audio clock, or by the wall clock when the movie is silent
// or no audio device exists.
//
// Notices: OpenComplete after a new file name is loaded (queued), Error with a description when
// it cannot be, StateChange on every change of CurrentState, Timer on every tick while running.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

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
    int CurrentState() const { return m_nState; }
    int DisplayMode() const { return m_nDisplayMode; }
    void SetDisplayMode(int mode) { m_nDisplayMode = mode == 0 ? 0 : 1; }
    // 1: the picture is shown at double size.
    int MovieWindowSize() const { return m_nWindowSize; }
    void SetMovieWindowSize(int size);

    // ---- for tests and benchmarks
    // Replaces the clock (microseconds, monotonic); null restores the wall clock.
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

signals:
    void Error(short code, const QString& description, const QString& source, bool* cancelDisplay);
    void OpenComplete();
    void StateChange(int oldState, int newState);
    void Timer();
    // The user switched between normal and double size on the panel.
    void WindowSizeChanged(int size);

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
    void takeDecodedFrames(int upTo, bool playing);
    void startAudio();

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
    int m_nPosition = 0;
    int m_nSelStart = 0;
    int m_nSelEnd = 0;
    int m_nRunStart = 0;          // position at the last Run
    std::int64_t m_nRunClock = 0; // clock at the last Run (wall clock pacing)
    std::function<std::int64_t()> m_clock;
    bool m_bAutoTick = true;
    std::int64_t m_nAudioSeenUs = -1; // audio clock at the last tick that saw it move
    std::int64_t m_nAudioSeenClock = 0;

    // Display.
    QImage m_image;
    int m_nShownFrame = -1;
    long m_nFramesShown = 0;
    long m_nFramesDropped = 0;

    QTimer* m_pTimer;
    QToolButton* m_pRun;
    QToolButton* m_pPause;
    QToolButton* m_pStop;
    QToolButton* m_pDouble;
    QSlider* m_pSlider;
    QLabel* m_pReadout;
    bool m_bSliderUpdate = false;
};
