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

namespace {
constexpr int kTickMs = 5;
}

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
    m_pDouble = new QToolButton(this);
    m_pDouble->setText(QStringLiteral("2x"));
    m_pDouble->setToolTip(tr("Double size"));
    m_pDouble->setCheckable(true);
    m_pDouble->setAutoRaise(true);
    connect(m_pDouble, &QToolButton::toggled, this, [this](bool on) {
        if (on == (m_nWindowSize == 1))
            return;
        SetMovieWindowSize(on ? 1 : 0);
        emit WindowSizeChanged(m_nWindowSize);
    });
    m_pSlider = new QSlider(Qt::Horizontal, this);
    m_pSlider->setRange(0, 0);
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int v) {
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
    m_pTimer->stop();
    m_pAudio.reset();
    m_pDecoder.reset();
    m_nWidth = m_nHeight = m_nFrames = 0;
    m_nPosition = m_nSelStart = m_nSelEnd = 0;
    m_image = QImage();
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
    if (info.hasAudio)
        m_pAudio = CAudioOut::open(path.toStdString());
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
        m_nRunStart = m_nPosition;
        m_nRunClock = now();
        m_pDecoder->request(m_nPosition, m_nFrames - 1);
        startAudio();
    } else {
        seekDisplay(std::min(m_nPosition, m_nFrames - 1));
    }
    updatePanel();
}

void CActiveMovie::SetSelectionStart(double pos) {
    if (m_pDecoder)
        m_nSelStart = toFrames(pos);
}

void CActiveMovie::SetSelectionEnd(double pos) {
    if (m_pDecoder)
        m_nSelEnd = toFrames(pos);
}

void CActiveMovie::SetMovieWindowSize(int size) {
    m_nWindowSize = size == 1 ? 1 : 0;
    m_pDouble->setChecked(m_nWindowSize == 1);
    updateGeometry();
    update();
}

void CActiveMovie::setState(int state) {
    if (state == m_nState)
        return;
    const int old = m_nState;
    m_nState = state;
    updatePanel();
    emit StateChange(old, state);
}

void CActiveMovie::seekDisplay(int frame) {
    if (!m_pDecoder || frame < 0)
        return;
    if (frame == m_nShownFrame)
        return;
    m_pDecoder->request(frame, frame);
    if (m_bAutoTick)
        m_pTimer->start();
}

void CActiveMovie::Run() {
    if (!m_pDecoder || m_nState == Running || m_nFrames == 0)
        return;
    if (m_nPosition >= m_nSelEnd || m_nPosition >= m_nFrames)
        m_nPosition = std::min(m_nSelStart, m_nFrames - 1);
    m_nRunStart = m_nPosition;
    m_nRunClock = now();
    if (m_nShownFrame != m_nPosition)
        m_pDecoder->request(m_nPosition, m_nFrames - 1);
    else
        m_pDecoder->request(m_nPosition + 1, m_nFrames - 1);
    startAudio();
    if (m_bAutoTick)
        m_pTimer->start();
    setState(Running);
}

void CActiveMovie::startAudio() {
    if (!m_pAudio)
        return;
    m_pAudio->start(static_cast<int>(std::int64_t(m_nPosition) * m_nScale * 1000 / m_nRate));
    m_nAudioSeenUs = -1;
    m_nAudioSeenClock = now();
}

void CActiveMovie::Pause() {
    if (m_nState != Running)
        return;
    if (m_pAudio)
        m_pAudio->stop();
    seekDisplay(std::min(m_nPosition, m_nFrames - 1));
    setState(Paused);
}

void CActiveMovie::Stop() {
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
    setState(Stopped);
}

void CActiveMovie::resetFrameCounters() {
    m_nFramesShown = 0;
    m_nFramesDropped = 0;
}

void CActiveMovie::takeDecodedFrames(int upTo, bool playing) {
    int n;
    while (m_pDecoder && m_pDecoder->peek(n)) {
        if (n > upTo)
            break;
        CMovieDecoder::Frame f;
        m_pDecoder->pop(f);
        if (n < upTo) {
            if (playing)
                ++m_nFramesDropped; // its time has passed before it could be shown
            continue;
        }
        m_image = std::move(f.image);
        m_nShownFrame = n;
        if (playing)
            ++m_nFramesShown;
        update(QRect(1, 0, width() - 2, height() - kPanelHeight));
        break;
    }
}

void CActiveMovie::tick() {
    if (!m_pDecoder) {
        m_pTimer->stop();
        return;
    }
    if (m_nState != Running) {
        const int wanted = std::min(m_nPosition, m_nFrames - 1);
        takeDecodedFrames(wanted, false);
        if (m_nShownFrame == wanted)
            m_pTimer->stop();
        return;
    }
    std::int64_t elapsed;
    if (m_pAudio && m_pAudio->isRunning()) {
        m_pAudio->feed();
        elapsed = m_pAudio->elapsedUs();
        const std::int64_t t = now();
        if (elapsed != m_nAudioSeenUs) {
            m_nAudioSeenUs = elapsed;
            m_nAudioSeenClock = t;
        } else if (t - m_nAudioSeenClock > 300000) {
            // The audio ran out (or the device stalls): go on by the wall clock from here.
            m_nRunStart = m_nPosition;
            m_nRunClock = t;
            m_pAudio->stop();
            elapsed = 0;
        }
    } else {
        elapsed = now() - m_nRunClock;
    }
    const int p = m_nRunStart + static_cast<int>(elapsed * std::int64_t(m_nRate) /
                                                 (std::int64_t(m_nScale) * 1000000));
    if (p > m_nSelEnd || p >= m_nFrames) {
        endReached();
        return;
    }
    if (p != m_nPosition) {
        m_nPosition = p;
        updatePanel();
    }
    takeDecodedFrames(p, true);
    emit Timer();
}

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
        m_pDecoder->waitReady(std::min(left, 20));
        if (m_nState == Running)
            takeDecodedFrames(wanted, true);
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
    if (!loaded) {
        m_pReadout->setText(QString());
        return;
    }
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
    m_pRun->setGeometry(6, top + 28, 28, 26);
    m_pPause->setGeometry(36, top + 28, 28, 26);
    m_pStop->setGeometry(66, top + 28, 28, 26);
    m_pDouble->setGeometry(96, top + 28, 28, 26);
    m_pReadout->setGeometry(6, top + 56, std::max(0, width() - 12), 22);
}

void CActiveMovie::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect picture(1, 0, std::max(0, width() - 2), std::max(0, height() - kPanelHeight));
    p.fillRect(e->rect() & rect(), palette().color(QPalette::Window));
    p.fillRect(picture & e->rect(), Qt::black);
    if (!m_image.isNull()) {
        if (m_image.size() == picture.size())
            p.drawImage(picture.topLeft(), m_image);
        else
            p.drawImage(picture, m_image);
    }
}
