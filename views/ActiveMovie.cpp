/*
 * Plays a movie in a widget, with a panel of controls under the picture. SetFileName opens the
 * decoder and, for a movie with sound, the audio output; Run lays out a queue of frame spans,
 * m_run, and requests them from the decoder. On each timer tick the time played, taken from the
 * sound heard or else from a clock, becomes a frame number; older decoded frames are dropped and
 * the matching one is kept for paintEvent. Spans are numbered as parts, which tells apart equal
 * frame numbers in two spans. While not running, the tick only fetches a still picture.
 */
#include "views/ActiveMovie.h"

#include "views/MovieDecoder.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cmath>

// The position slider, with the spans being played marked on its groove.
class CSpanSlider : public QSlider {
public:
    explicit CSpanSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
    // First and last frame of each span, both included, in the slider's own units.
    std::vector<std::pair<int, int>> m_spans;

protected:
    void paintEvent(QPaintEvent* e) override {
        // The marks are painted before the base class draws the slider, so groove and handle lie
        // on top of them. The block also ends this painter before the base class opens its own on
        // the same widget.
        if (!m_spans.empty() && maximum() > minimum()) {
            QPainter p(this);
            QColor mark = palette().color(QPalette::Highlight);
            mark.setAlpha(110);
            const int x0 = 6, w = std::max(1, width() - 12);
            for (const auto& [first, last] : m_spans) {
                // The product is taken in 64 bits, as width times frame number can pass the int
                // range. With w = 200 and a range of 0 to 1000, the span 100 to 199 runs from x =
                // 26 to x = 46; the + 1 below takes in the last frame.
                const int a = x0 + static_cast<int>(std::int64_t(w) * (first - minimum()) /
                                                    (maximum() - minimum()));
                const int b = x0 + static_cast<int>(std::int64_t(w) * (last + 1 - minimum()) /
                                                    (maximum() - minimum()));
                p.fillRect(QRect(a, height() / 2 - 5, std::max(2, b - a), 10), mark);
            }
        }
        QSlider::paintEvent(e);
    }
};

namespace {
constexpr int kTickMs = 2;
// A mark, not a time: tick compares against it before calculating, since multiplying it by the
// frame rate would overflow.
constexpr std::int64_t kRunOver = INT64_MAX / 4; // run time once all its sound is heard
} // namespace

CActiveMovie::CActiveMovie(QWidget* parent) : QWidget(parent) {
    m_pTimer = new QTimer(this);
    m_pTimer->setTimerType(Qt::PreciseTimer);
    m_pTimer->setInterval(kTickMs);
    connect(m_pTimer, &QTimer::timeout, this, &CActiveMovie::tick);

    auto button = [this](QStyle::StandardPixmap icon, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    m_pRun = button(QStyle::SP_MediaPlay, tr("Play"));
    m_pPause = button(QStyle::SP_MediaPause, tr("Pause"));
    m_pStop = button(QStyle::SP_MediaStop, tr("Stop"));
    connect(m_pRun, &QToolButton::clicked, this, &CActiveMovie::Run);
    connect(m_pPause, &QToolButton::clicked, this, &CActiveMovie::Pause);
    connect(m_pStop, &QToolButton::clicked, this, &CActiveMovie::Stop);
    m_pFit = new QToolButton(this);
    m_pFit->setText(QStringLiteral("Fit"));
    m_pFit->setToolTip(tr("Fit the picture to the window"));
    m_pFit->setCheckable(true);
    m_pFit->setChecked(true);
    m_pFit->setAutoRaise(true);
    // WindowSizeChanged is sent from the button handlers only, not from the setters. The setters
    // call setChecked, which doesn't raise clicked, so they can't come back in here.
    connect(m_pFit, &QToolButton::clicked, this, [this](bool on) {
        if (on)
            SetFitToPane(true);
        else
            SetMovieWindowSize(0);
        emit WindowSizeChanged(m_nWindowSize);
    });
    m_pDouble = new QToolButton(this);
    m_pDouble->setText(QStringLiteral("2x"));
    m_pDouble->setToolTip(tr("Double size"));
    m_pDouble->setCheckable(true);
    m_pDouble->setAutoRaise(true);
    connect(m_pDouble, &QToolButton::clicked, this, [this](bool on) {
        SetMovieWindowSize(on ? 1 : 0);
        emit WindowSizeChanged(m_nWindowSize);
    });
    m_pSlider = new CSpanSlider(this);
    m_pSlider->setRange(0, 0);
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int v) {
        // updatePanel also moves the slider, to follow playback. Without this check each such move
        // would count as a seek and restart the run.
        if (!m_bSliderUpdate)
            SetCurrentPosition(fromFrames(v));
    });
    m_pReadout = new QLabel(this);
    updatePanel();
}

CActiveMovie::~CActiveMovie() {
    closeMovie();
}

// ---- clock and units ------------------------------------------------------------------------

void CActiveMovie::setClock(std::function<std::int64_t()> nowUs) {
    // The clock must count in microseconds. While one is set, runs are timed by it and play no
    // sound; an empty function brings back the steady clock.
    m_clock = std::move(nowUs);
}

std::int64_t CActiveMovie::now() const {
    if (m_clock)
        return m_clock();
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

double CActiveMovie::framesPerSecond() const {
    return static_cast<double>(m_nRate) / m_nScale;
}

int CActiveMovie::toFrames(double pos) const {
    const double frames = m_nDisplayMode == 1 ? pos : pos * framesPerSecond();
    // The small addition keeps a position made by fromFrames from falling to the frame before
    // through rounding. At 25 frames per second, 1.5 seconds gives 37.5 and so frame 37. The upper
    // limit is m_nFrames, one past the last picture, because a position may stand at the movie's
    // end.
    return static_cast<int>(std::clamp(std::floor(frames + 1e-9), 0.0, double(m_nFrames)));
}

double CActiveMovie::fromFrames(int frames) const {
    return m_nDisplayMode == 1 ? frames : frames / framesPerSecond();
}

double CActiveMovie::Duration() const {
    return fromFrames(m_nFrames);
}

double CActiveMovie::CurrentPosition() const {
    return fromFrames(m_nPosition);
}

// ---- loading --------------------------------------------------------------------------------

void CActiveMovie::closeMovie() {
    // Sends no signal, as the destructor uses it too; SetFileName reports the change of state
    // itself.
    m_pTimer->stop();
    m_pAudio.reset();
    m_pDecoder.reset();
    m_run.clear();
    m_next.reset();
    m_bSoundClock = false;
    m_nWidth = m_nHeight = m_nFrames = 0;
    m_nPosition = m_nSelStart = m_nSelEnd = 0;
    m_image = QImage();
    // No frame has this number, so the next movie's frame 0 isn't taken for one already on screen.
    m_nShownFrame = -1;
    m_nState = Stopped;
}

void CActiveMovie::SetFileName(const QString& path) {
    const int old = m_nState;
    closeMovie();
    m_strFileName = path;
    if (old != Stopped)
        emit StateChange(old, Stopped);
    updatePanel();
    update();
    if (path.isEmpty())
        return;
    QString error;
    m_pDecoder = CMovieDecoder::open(path.toStdString(), error);
    if (!m_pDecoder) {
        // The error comes first, then the open-complete notice that the error makes void.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                bool cancel = false;
                emit Error(1, error, QStringLiteral("Movie Player"), &cancel);
                emit OpenComplete();
            },
            Qt::QueuedConnection);
        return;
    }
    const CMovieInfo& info = m_pDecoder->info();
    m_nWidth = info.width;
    m_nHeight = info.height;
    m_nFrames = info.frames;
    m_nRate = info.rate;
    m_nScale = info.scale;
    m_nSelEnd = m_nFrames;
    // Opened after rate and scale are set, as the audio output needs them to turn frame numbers
    // into times.
    if (info.hasAudio)
        m_pAudio = CAudioOut::open(path.toStdString(), m_nRate, m_nScale);
    // One step more than there are frames, for the position at the movie's end.
    m_pSlider->setRange(0, m_nFrames);
    seekDisplay(0);
    updatePanel();
    updateGeometry();
    QMetaObject::invokeMethod(
        this, [this] { emit OpenComplete(); }, Qt::QueuedConnection);
}

bool CActiveMovie::hasAudioOutput() const {
    return m_pAudio != nullptr;
}

// ---- positions and state --------------------------------------------------------------------

void CActiveMovie::SetCurrentPosition(double pos) {
    if (!m_pDecoder)
        return;
    m_nPosition = toFrames(pos);
    if (m_nState == Running) {
        startRun();
    } else {
        // The end position has no picture of its own, so the last frame is shown for it. A movie
        // without frames gives -1, which seekDisplay ignores.
        seekDisplay(std::min(m_nPosition, m_nFrames - 1));
    }
    updatePanel();
}

void CActiveMovie::SetSelectionStart(double pos) {
    if (!m_pDecoder)
        return;
    m_nSelStart = toFrames(pos);
    // A new start drops the waiting next selection, so SetNextSelection has to be called after
    // this.
    m_next.reset();
}

void CActiveMovie::SetSelectionEnd(double pos) {
    if (m_pDecoder)
        m_nSelEnd = toFrames(pos);
}

void CActiveMovie::SetNextSelection(double start, double end) {
    if (!m_pDecoder)
        return;
    // Kept for startRun when nothing is playing. During a run with a single span it is also queued
    // straight away below, so that decoder and sound have it ready before the current span ends.
    m_next = NextSelection{toFrames(start), toFrames(end)};
    if (m_nState != Running || m_run.size() != 1)
        return;
    const Span s = clampedSpan(m_next->start, m_next->end);
    if (s.last < s.first)
        return;
    m_run.push_back(s);
    m_pDecoder->append(s.first, s.last);
    // If the sound hasn't started yet, startSound appends this span itself; doing it here as well
    // would play it twice.
    if (m_bSoundClock && m_bSoundStarted)
        m_pAudio->append(s.first, s.last);
}

CActiveMovie::Span CActiveMovie::clampedSpan(int first, int end) const {
    first = std::clamp(first, 0, std::max(0, m_nFrames - 1));
    // The end frame belongs to the span: in a movie of 100 frames, 10 to 20 plays 11 frames, and
    // an end of 100 gives 99 as the last. The end as asked for is kept beside it for m_nSelEnd. A
    // span with last before first is empty, and callers check for that.
    return Span{first, std::min(end, m_nFrames - 1), end};
}

void CActiveMovie::SetMovieWindowSize(int size) {
    // Only 1 means double size; other values give the original size. Either choice turns fitting
    // off.
    m_nWindowSize = size == 1 ? 1 : 0;
    m_bFit = false;
    m_pDouble->setChecked(m_nWindowSize == 1);
    m_pFit->setChecked(false);
    updateGeometry();
    update();
}

void CActiveMovie::SetFitToPane(bool on) {
    m_bFit = on;
    if (on)
        m_nWindowSize = 0;
    m_pFit->setChecked(on);
    m_pDouble->setChecked(m_nWindowSize == 1);
    updateGeometry();
    update();
}

void CActiveMovie::SetMarkedSpans(std::vector<std::pair<int, int>> spans) {
    m_pSlider->m_spans = std::move(spans);
    m_pSlider->update();
}

const std::vector<std::pair<int, int>>& CActiveMovie::markedSpans() const {
    return m_pSlider->m_spans;
}

int CActiveMovie::panelMinimumWidth() const {
    // The buttons' row, and the readout at its widest for this movie.
    const int buttons = 6 + 5 * 30 + 6;
    const qint64 ms = std::int64_t(m_nFrames) * m_nScale * 1000 / std::max(1u, m_nRate);
    // Both %1 take the frame count. 90000 frames at 25 per second give "Frame 90000/90000
    // 60:59.999", at least as long as any readout of that movie.
    const QString widest = QStringLiteral("Frame %1/%1  %2:59.999").arg(m_nFrames).arg(ms / 60000);
    return std::max(buttons, m_pReadout->fontMetrics().horizontalAdvance(widest) + 12 + 4);
}

QRect CActiveMovie::pictureRect() const {
    const QRect area(1, 0, std::max(0, width() - 2), std::max(0, height() - kPanelHeight));
    if (m_nWidth <= 0 || m_nHeight <= 0 || area.isEmpty())
        return area;
    QSize size(m_nWidth, m_nHeight);
    // A 320 x 240 picture fitted to an area of 640 x 600 becomes 640 x 480, with 60 black rows
    // above and below.
    if (m_bFit)
        size.scale(area.size(), Qt::KeepAspectRatio);
    else if (m_nWindowSize == 1)
        size *= 2;
    size = size.boundedTo(area.size());
    return QRect(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
}

void CActiveMovie::setState(int state) {
    if (state == m_nState)
        return;
    const int old = m_nState;
    m_nState = state;
    updatePanel();
    // Sent last, when state and panel already agree, as a handler may call back into the player.
    emit StateChange(old, state);
}

void CActiveMovie::seekDisplay(int frame) {
    if (!m_pDecoder || frame < 0)
        return;
    if (frame == m_nShownFrame) {
        // Still pictures count as part 0. A frame left from a later span is relabelled here and
        // needn't be decoded again.
        m_nShownPart = 0;
        return;
    }
    // Only asks for the frame; the picture changes when a later tick takes it from the decoder.
    m_pDecoder->request(frame, frame);
    if (m_bAutoTick)
        m_pTimer->start();
}

void CActiveMovie::Run() {
    if (!m_pDecoder || m_nState == Running || m_nFrames == 0)
        return;
    // A run that begins at or past the selection's end starts over from its beginning. Any other
    // position is played from where it stands, even one before the selection.
    if (m_nPosition >= m_nSelEnd || m_nPosition >= m_nFrames)
        m_nPosition = std::min(m_nSelStart, m_nFrames - 1);
    startRun();
    if (m_bAutoTick)
        m_pTimer->start();
    setState(Running);
}

void CActiveMovie::startRun() {
    m_run.clear();
    m_nRunPart = 0;
    m_nFramesBefore = 0;
    m_nReported = -1;
    Span front = clampedSpan(m_nPosition, m_nSelEnd);
    // clampedSpan would pull a position at the movie's end back to the last frame. Putting it back
    // leaves the span empty: with 100 frames and position 100, first is 100 and last 99, and tick
    // ends the run at once.
    front.first = m_nPosition;
    m_run.push_back(front);
    if (m_nShownFrame == front.first) {
        m_nShownPart = 0; // the still picture is the run's first frame
        m_pDecoder->request(front.first + 1, front.last);
    } else {
        m_pDecoder->request(front.first, front.last);
    }
    if (m_next) {
        const Span s = clampedSpan(m_next->start, m_next->end);
        if (s.last >= s.first) {
            m_run.push_back(s);
            m_pDecoder->append(s.first, s.last);
        }
    }
    m_nRunClock = now();
    m_nRunClockBase = 0;
    m_nLastRunTime = 0;
    m_bSoundClock = m_pAudio != nullptr && !m_clock; // a replaced clock plays silently
    m_bSoundStarted = false;
    // The sound starts once the first picture is there to go with it.
    if (m_bSoundClock && m_nShownFrame == front.first && m_nShownPart == 0)
        startSound();
}

void CActiveMovie::startSound() {
    m_bSoundStarted = true;
    if (!m_pAudio->start(m_run.front().first, m_run.front().last)) {
        soundFailed(m_pAudio->failure());
        return;
    }
    // Spans queued before the sound started are handed over here, in playing order.
    for (std::size_t i = 1; i < m_run.size(); ++i)
        m_pAudio->append(m_run[i].first, m_run[i].last);
}

void CActiveMovie::soundFailed(const QString& why) {
    m_pAudio->stop();
    m_bSoundClock = false;
    m_nRunClock = now();
    // The clock takes over from the last time heard. If the sound fails after 3.2 seconds, the run
    // goes on from 3200000 microseconds and the picture doesn't jump back.
    m_nRunClockBase = m_nLastRunTime;
    emit SoundStatus(QStringLiteral("Playing without sound: %1.").arg(why));
}

// Microseconds since the run began, -1 while the sound is still to be heard, or kRunOver. When the
// sound fails, the same call falls through to the clock.
std::int64_t CActiveMovie::runTime() {
    if (m_bSoundClock && !m_bSoundStarted)
        return -1;
    if (m_bSoundClock) {
        m_pAudio->poll();
        if (m_pAudio->failure().isEmpty()) {
            const std::int64_t heard = m_pAudio->heardUs();
            if (heard < 0)
                return -1;
            // Keeps the time from running backwards if the output reports less than before.
            m_nLastRunTime = std::max(m_nLastRunTime, heard);
            if (m_pAudio->finished())
                return kRunOver; // all the run's sound is heard: its frames are over
            return m_nLastRunTime;
        }
        soundFailed(m_pAudio->failure());
    }
    m_nLastRunTime = m_nRunClockBase + now() - m_nRunClock;
    return m_nLastRunTime;
}

void CActiveMovie::Pause() {
    if (m_nState != Running)
        return;
    if (m_pAudio)
        m_pAudio->stop();
    // Replaces the run's request by the single frame at the position. The position itself stays,
    // so Run goes on from there.
    seekDisplay(std::min(m_nPosition, m_nFrames - 1));
    setState(Paused);
}

void CActiveMovie::Stop() {
    // Works from Paused as well. Like Pause it keeps the position and doesn't rewind.
    if (m_nState == Stopped)
        return;
    if (m_pAudio)
        m_pAudio->stop();
    seekDisplay(std::min(m_nPosition, m_nFrames - 1));
    setState(Stopped);
}

void CActiveMovie::endReached() {
    m_nPosition = std::min(m_nSelEnd, m_nFrames);
    if (m_pAudio)
        m_pAudio->stop();
    m_pTimer->stop();
    updatePanel();
    // Has to come last: a StateChange handler may call Run, and stopping timer or sound after that
    // would cut off the new run.
    setState(Stopped);
}

void CActiveMovie::resetFrameCounters() {
    m_nFramesShown = 0;
    m_nFramesDropped = 0;
}

// Frames are ordered by part, then by number. For part 1, frame 50, a queue of 0/120, 1/49, 1/50,
// 1/51 loses its first two, shows the third and keeps the fourth for later. If the wanted frame
// isn't decoded yet, the old picture stays. Only playing frames are counted.
void CActiveMovie::takeDecodedFrames(int part, int frame, bool playing) {
    int n, q;
    while (m_pDecoder && m_pDecoder->peek(n, q)) {
        if (q > part || (q == part && n > frame))
            break;
        CMovieDecoder::Frame f;
        m_pDecoder->pop(f);
        if (q < part || n < frame) {
            if (playing)
                ++m_nFramesDropped; // its time has passed before it could be shown
            continue;
        }
        m_image = std::move(f.image);
        m_nShownFrame = n;
        m_nShownPart = q;
        if (playing)
            ++m_nFramesShown;
        update(pictureRect());
        break;
    }
}

void CActiveMovie::reportShown(std::int64_t runTime) {
    // Part and position together name one showing of a frame, so repeated ticks on it report once,
    // while the same frame in the next span is reported again. Keys are 0 or more, so -1 stands
    // for nothing reported.
    const std::int64_t key = (std::int64_t(m_nRunPart) << 32) | std::uint32_t(m_nPosition);
    if (!m_frameShown || m_nShownFrame != m_nPosition || m_nShownPart != m_nRunPart ||
        key == m_nReported)
        return;
    // With sound the run's first frame is on screen before the sound starts: its time began
    // when the sound did, runTime ago.
    const bool waitedFor = m_nReported == -1 && m_bSoundStarted && m_nRunPart == 0 &&
                           m_nFramesBefore == 0 && m_nPosition == m_run.front().first;
    // Set before the callback, which may seek: startRun then puts back -1, and that must not be
    // overwritten.
    m_nReported = key;
    m_frameShown(m_nPosition,
                 now() - (waitedFor ? std::clamp<std::int64_t>(runTime, 0, 1000000) : 0));
}

void CActiveMovie::tick() {
    if (!m_pDecoder) {
        m_pTimer->stop();
        return;
    }
    if (m_nState != Running) {
        const int wanted = std::min(m_nPosition, m_nFrames - 1);
        takeDecodedFrames(0, wanted, false);
        // The still picture has arrived, so ticking can end until the next seek or run.
        if (m_nShownFrame == wanted)
            m_pTimer->stop();
        return;
    }
    if (m_run.front().last < m_run.front().first) {
        endReached(); // started past the selection's end
        return;
    }
    const std::int64_t t = runTime();
    if (t < 0) {
        // Waiting for the sound to start, on the run's first frame.
        takeDecodedFrames(m_nRunPart, m_nPosition, false);
        if (m_bSoundClock && !m_bSoundStarted && m_nShownFrame == m_nPosition &&
            m_nShownPart == m_nRunPart)
            startSound();
        emit Timer();
        return;
    }
    // Frames into the run; a frame is due at most a millisecond early, so that the last one of
    // a run whose sound is rounded down to whole samples still ends.
    const std::int64_t frames =
        t == kRunOver ? INT64_MAX / 8 : (t + 1000) * m_nRate / (std::int64_t(m_nScale) * 1000000);
    // A loop, because a late tick may have passed more than one span. With spans 10 to 19 and 50
    // to 59 and 12 frames played, the first span takes 10, m_nFramesBefore becomes 10, and the
    // position below is 50 + 2 = 52.
    for (;;) {
        const Span& front = m_run.front();
        if (frames - m_nFramesBefore <= front.last - front.first)
            break;
        if (m_run.size() == 1) {
            endReached();
            return;
        }
        // On into the next selection, without a gap.
        m_nFramesBefore += front.last - front.first + 1;
        m_run.pop_front();
        ++m_nRunPart;
        m_nSelStart = m_run.front().first;
        m_nSelEnd = m_run.front().end;
        m_nPosition = m_run.front().first;
        // Cleared before the notice goes out, so a handler of NextSelectionStarted can queue the
        // following selection with SetNextSelection.
        m_next.reset();
        updatePanel();
        emit NextSelectionStarted();
        if (m_nState != Running || m_run.empty())
            return; // the notice stopped the run
    }
    const int p = m_run.front().first + static_cast<int>(frames - m_nFramesBefore);
    if (p != m_nPosition) {
        m_nPosition = p;
        updatePanel();
    }
    takeDecodedFrames(m_nRunPart, p, true);
    reportShown(t);
    emit Timer();
}

// Fetches decoded frames itself, without the event loop, until the picture at the position is
// there or the time is up. During a run the position stands still meanwhile, since no run time is
// read.
bool CActiveMovie::waitForFrame(int ms) {
    if (!m_pDecoder)
        return false;
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(ms);
    for (;;) {
        const int wanted = std::min(m_nPosition, m_nFrames - 1);
        if (m_nShownFrame == wanted)
            return true;
        const int left =
            static_cast<int>(duration_cast<milliseconds>(deadline - steady_clock::now()).count());
        if (left <= 0)
            return false;
        // Waits in slices of at most 20 ms, so the frames are looked at again even if the decoder
        // signals nothing.
        m_pDecoder->waitReady(std::min(left, 20));
        if (m_nState == Running)
            takeDecodedFrames(m_nRunPart, wanted, true);
        else
            tick();
    }
}

// ---- painting -------------------------------------------------------------------------------

void CActiveMovie::updatePanel() {
    const bool loaded = m_pDecoder != nullptr;
    m_pRun->setEnabled(loaded && m_nState != Running);
    m_pPause->setEnabled(loaded && m_nState == Running);
    m_pStop->setEnabled(loaded && m_nState != Stopped);
    m_pSlider->setEnabled(loaded);
    m_bSliderUpdate = true;
    m_pSlider->setValue(m_nPosition);
    m_bSliderUpdate = false;
    // Leaves before the division below, which needs the rate of a loaded movie.
    if (!loaded) {
        m_pReadout->setText(QString());
        return;
    }
    // Frame 1234 at 25 per second is 49360 ms and reads "0:49.360".
    const qint64 ms = std::int64_t(m_nPosition) * m_nScale * 1000 / m_nRate;
    m_pReadout->setText(QStringLiteral("Frame %1/%2  %3:%4.%5")
                            .arg(m_nPosition)
                            .arg(m_nFrames)
                            .arg(ms / 60000)
                            .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
                            .arg(ms % 1000, 3, 10, QLatin1Char('0')));
}

void CActiveMovie::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int top = std::max(0, height() - kPanelHeight);
    // Three rows in the panel: the position slider, the buttons, the frame and time readout.
    m_pSlider->setGeometry(6, top + 4, std::max(0, width() - 12), 22);
    // The buttons stand 30 pixels apart; panelMinimumWidth counts with the same step and has to
    // change along with it.
    m_pRun->setGeometry(6, top + 28, 28, 26);
    m_pPause->setGeometry(36, top + 28, 28, 26);
    m_pStop->setGeometry(66, top + 28, 28, 26);
    m_pFit->setGeometry(96, top + 28, 28, 26);
    m_pDouble->setGeometry(126, top + 28, 28, 26);
    m_pReadout->setGeometry(6, top + 56, std::max(0, width() - 12), 22);
}

void CActiveMovie::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect area(1, 0, std::max(0, width() - 2), std::max(0, height() - kPanelHeight));
    p.fillRect(e->rect() & rect(), palette().color(QPalette::Window));
    p.fillRect(area & e->rect(), Qt::black);
    if (!m_image.isNull()) {
        const QRect picture = pictureRect();
        // A picture of the right size is copied pixel for pixel; smoothing is used only where it
        // has to be scaled.
        if (m_image.size() == picture.size()) {
            p.drawImage(picture.topLeft(), m_image);
        } else {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(picture, m_image);
        }
    }
}
