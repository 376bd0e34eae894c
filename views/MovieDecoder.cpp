#include "views/MovieDecoder.h"

#include "platform/avi/vfw.h"
#include "platform/memorybudget.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// ---- video ----------------------------------------------------------------------------------

std::unique_ptr<CMovieDecoder> CMovieDecoder::open(const std::string& path, QString& error,
                                                   int idleMs) {
    AVIFileInit();
    std::unique_ptr<CMovieDecoder> d(new CMovieDecoder);
    d->m_nIdleMs = idleMs;
    if (AVIFileOpen(d->m_pFile.out(), path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) !=
        AVIERR_OK) {
        d->m_pFile.detach();
        error = QStringLiteral("Cannot open the file as an AVI movie: %1")
                    .arg(QString::fromStdString(path));
        return nullptr;
    }
    if (AVIFileGetStream(d->m_pFile.get(), d->m_pVideo.out(), streamtypeVIDEO, 0) != AVIERR_OK) {
        d->m_pVideo.detach();
        error = QStringLiteral("The file has no video stream.");
        return nullptr;
    }
    AVISTREAMINFO si{};
    AVIStreamInfo(d->m_pVideo.get(), &si, sizeof si);
    d->m_info.frames = std::max<LONG>(0, AVIStreamLength(d->m_pVideo.get()));
    d->m_info.rate = si.dwRate ? si.dwRate : 25;
    d->m_info.scale = si.dwScale ? si.dwScale : 1;
    BITMAPINFOHEADER source{};
    LONG size = sizeof source;
    AVIStreamReadFormat(d->m_pVideo.get(), AVIStreamStart(d->m_pVideo.get()), &source, &size);
    d->m_info.width = source.biWidth;
    d->m_info.height = std::abs(source.biHeight);
    const BITMAPINFOHEADER wanted =
        bgr24Header(d->m_info.width, -d->m_info.height); // top row first
    d->m_pGetFrame = d->openFrameDecoder(wanted);
    if (!d->m_pGetFrame || d->m_info.width <= 0 || d->m_info.height <= 0) {
        error = QStringLiteral("The video stream cannot be decompressed.");
        return nullptr;
    }
    d->m_wanted = wanted;
    d->m_bDecoderOpen = true;
    const std::size_t frameBytes = std::size_t(d->m_info.width) * std::size_t(d->m_info.height) * 4;
    d->m_nAhead = std::clamp<std::size_t>(kAheadBytes / frameBytes, 2, kAhead);
    AviStreamRef audio;
    if (AVIFileGetStream(d->m_pFile.get(), audio.out(), streamtypeAUDIO, 0) == AVIERR_OK && audio) {
        d->m_info.hasAudio = true;
    }
    d->m_thread = std::thread([p = d.get()] { p->run(); });
    return d;
}

CMovieDecoder::~CMovieDecoder() {
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Drops all earlier ranges and queued frames and starts again at part 0. Raising the generation
// makes run() discard a frame it is decoding at this moment.
void CMovieDecoder::request(int from, int to) {
    {
        std::lock_guard lock(m_mutex);
        ++m_nGeneration;
        m_ranges.clear();
        m_queue.clear();
        m_nPart = 0;
        m_nNext = std::max(0, from);
        // Both ends are inclusive. In a movie of 100 frames, 90 to 200 becomes 90 to 99, while 100
        // to 200 becomes 100 to 99, an empty range that run() passes over.
        m_ranges.push_back({m_nNext, std::min(to, m_info.frames - 1)});
    }
    m_wake.notify_all();
}

// Queues a range behind the present ones without disturbing them. Its frames carry the next part
// number: after request(0, 9), append(50, 59) delivers part 1.
void CMovieDecoder::append(int from, int to) {
    {
        std::lock_guard lock(m_mutex);
        const Range r{std::max(0, from), std::min(to, m_info.frames - 1)};
        // run() moves m_nNext only when it steps from one range to the next, so with none left the
        // new start must be set here.
        if (m_ranges.empty())
            m_nNext = r.from;
        m_ranges.push_back(r);
    }
    m_wake.notify_all();
}

bool CMovieDecoder::peek(int& number, int& part) {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return false;
    number = m_queue.front().number;
    part = m_queue.front().part;
    return true;
}

bool CMovieDecoder::pop(Frame& out) {
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty())
            return false;
        out = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // The worker may be asleep because the queue was full; the slot just freed lets it continue.
    m_wake.notify_all();
    return true;
}

bool CMovieDecoder::decoderOpen() {
    std::lock_guard lock(m_mutex);
    return m_bDecoderOpen;
}

bool CMovieDecoder::waitReady(int ms) {
    std::unique_lock lock(m_mutex);
    return m_ready.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_queue.empty(); });
}

void CMovieDecoder::run() {
    std::unique_lock lock(m_mutex);
    const auto work = [&] {
        // A range that is done (or empty) gives way to the next one.
        while (!m_ranges.empty() && m_nNext > m_ranges.front().to) {
            m_ranges.pop_front();
            ++m_nPart;
            if (!m_ranges.empty())
                m_nNext = m_ranges.front().from;
        }
        return m_bQuit || (!m_ranges.empty() && m_queue.size() < m_nAhead);
    };
    for (;;) {
        if (!m_wake.wait_for(lock, std::chrono::milliseconds(m_nIdleMs), work)) {
            // Nothing asked for a while (a still picture, a pause): the decoder's threads let go
            // of their pictures, hundreds of megabytes for a 4K movie.
            if (m_pGetFrame && m_ranges.empty()) {
                AviGetFrameRef idle = std::move(m_pGetFrame);
                m_bDecoderOpen = false;
                lock.unlock();
                idle.reset();
                lock.lock();
            }
            continue;
        }
        if (m_bQuit)
            return;
        const std::uint64_t generation = m_nGeneration;
        const int part = m_nPart;
        const int frame = m_nNext++;
        lock.unlock();
        QImage image = decode(frame);
        lock.lock();
        m_bDecoderOpen = static_cast<bool>(m_pGetFrame);
        if (generation == m_nGeneration) {
            m_queue.push_back(Frame{frame, part, std::move(image)});
            m_ready.notify_all();
        }
    }
}

AviGetFrameRef CMovieDecoder::openFrameDecoder(const BITMAPINFOHEADER& wanted) {
    AviGetFrameRef d(AVIStreamGetFrameOpen(m_pVideo.get(), &wanted));
    // Playing needs real time only: a few threads do for a 4K movie.
    AVIStreamGetFrameBudget(d.get(), platform::kBrowsingThreadBytes);
    return d;
}

QImage CMovieDecoder::decode(int frame) {
    if (!m_pGetFrame)
        m_pGetFrame = openFrameDecoder(m_wanted);
    if (!m_pGetFrame)
        return QImage();
    const auto* packed =
        static_cast<const std::uint8_t*>(AVIStreamGetFrame(m_pGetFrame.get(), frame));
    if (!packed)
        return QImage();
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, packed, sizeof bi);
    const int w = bi.biWidth;
    const int h = std::abs(bi.biHeight);
    if (w != m_info.width || h != m_info.height || bi.biBitCount != 24)
        return QImage();
    const QImage rows(packed + bi.biSize, w, h, dibRowBytes(w), QImage::Format_BGR888);
    // The decoder reuses its buffer: convert (and so copy) before the next frame.
    QImage image = rows.convertToFormat(QImage::Format_RGB32);
    return bi.biHeight > 0 ? image.mirrored(false, true) : image;
}

// ---- audio ----------------------------------------------------------------------------------

namespace {
constexpr std::int64_t kStartLimitUs = 4000000; // a device waking from suspend takes its time
// Longest time poll() accepts without progress once the device has begun to play.
constexpr std::int64_t kStallLimitUs = 3000000;

// A monotonic clock, so that setting the system time cannot trigger or delay the limits above.
std::int64_t steadyUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

QAudioFormat pcmFormat(int rate, int channels, int bits) {
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    return f;
}
} // namespace

std::unique_ptr<CAudioOut> CAudioOut::open(const std::string& path, std::uint32_t rate,
                                           std::uint32_t scale) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return nullptr; // no device (as on a build machine): play silently
    AVIFileInit();
    std::unique_ptr<CAudioOut> a(new CAudioOut);
    a->m_nVideoRate = rate ? rate : 25;
    a->m_nVideoScale = scale ? scale : 1;
    if (AVIFileOpen(a->m_pFile.out(), path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) !=
        AVIERR_OK) {
        a->m_pFile.detach();
        return nullptr;
    }
    if (AVIFileGetStream(a->m_pFile.get(), a->m_pAudio.out(), streamtypeAUDIO, 0) != AVIERR_OK) {
        a->m_pAudio.detach();
        return nullptr;
    }
    AVISTREAMINFO si{};
    AVIStreamInfo(a->m_pAudio.get(), &si, sizeof si);
    if (si.dwRate == 0 || si.dwScale == 0)
        return nullptr;
    a->m_nStreamRate = si.dwRate;
    a->m_nStreamScale = si.dwScale;
    a->m_nStreamStart = AVIStreamStart(a->m_pAudio.get());
    a->m_nStreamEnd = a->m_nStreamStart + AVIStreamLength(a->m_pAudio.get());
    LONG size = 0;
    if (AVIStreamReadFormat(a->m_pAudio.get(), 0, nullptr, &size) != AVIERR_OK || size < 16)
        return nullptr;
    std::vector<std::uint8_t> format(std::max<LONG>(size, sizeof(WAVEFORMATEX)));
    AVIStreamReadFormat(a->m_pAudio.get(), 0, format.data(), &size);
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    a->m_bPcmSource = source->wFormatTag == WAVE_FORMAT_PCM;
    // A compressed track starts decoding about 100 ms early, so that the first samples heard
    // have their history (an MP3 frame may take bits from the frames before it).
    if (!a->m_bPcmSource)
        a->m_nPreroll = static_cast<long>((std::uint64_t(si.dwRate) + 10ull * si.dwScale - 1) /
                                          (10ull * si.dwScale));
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, source, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG) !=
            MMSYSERR_NOERROR ||
        acmStreamOpen(&a->m_pAcm, nullptr, source, &pcm, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
        a->m_pAcm = nullptr;
        return nullptr;
    }
    a->m_nSampleRate = static_cast<int>(pcm.nSamplesPerSec);
    a->m_nChannels = pcm.nChannels;
    a->m_nBits = pcm.wBitsPerSample;
    a->m_nBlockAlign = std::max<int>(1, pcm.nBlockAlign);
    if (a->m_nSampleRate <= 0 ||
        !device.isFormatSupported(pcmFormat(a->m_nSampleRate, a->m_nChannels, a->m_nBits)))
        return nullptr;
    return a;
}

CAudioOut::~CAudioOut() {
    stop();
    if (m_pAcm)
        acmStreamClose(m_pAcm, 0);
}

// Multiplies before dividing, in 64 bits, so rounding does not add up over the movie. At 25 frames
// per second and 44100 Hz, frame 10 starts at PCM frame 17640.
std::int64_t CAudioOut::pcmAt(int frame) const {
    return std::int64_t(frame) * m_nVideoScale * m_nSampleRate / m_nVideoRate;
}

bool CAudioOut::start(int first, int last) {
    stop();
    m_failure.clear();
    m_spans.clear();
    // The end is exclusive and is the start of the frame after last, so the last picture keeps its
    // full duration of sound.
    m_spans.push_back({pcmAt(first), pcmAt(last + 1)});
    m_nPcm = m_spans.front().from;
    seekTo(m_nPcm);
    m_pending.clear();
    m_nWrittenBytes = 0;
    m_nSoundFrames = 0;
    m_gaps.clear();
    m_pSink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(),
                                           pcmFormat(m_nSampleRate, m_nChannels, m_nBits));
    // Must be set before the sink starts. At 44100 Hz with 4-byte blocks this is 44100 bytes out
    // of 176400 per second.
    m_pSink->setBufferSize(static_cast<qsizetype>(m_nSampleRate * m_nBlockAlign / 4)); // 250 ms
    m_pDevice = m_pSink->start();
    m_bStarted = false;
    m_nStartClock = steadyUs();
    m_nLastProcessed = -1;
    if (!m_pDevice || m_pSink->error() != QAudio::NoError) {
        fail(QStringLiteral("the sound device cannot be opened"));
        return false;
    }
    poll();
    return m_failure.isEmpty();
}

void CAudioOut::append(int first, int last) {
    m_spans.push_back({pcmAt(first), pcmAt(last + 1)});
}

// The sink owns the device it returned from start(), so the pointer is dropped with it. Calling
// this again does nothing.
void CAudioOut::stop() {
    if (m_pSink) {
        m_pSink->stop();
        m_pSink.reset();
    }
    m_pDevice = nullptr;
}

void CAudioOut::fail(const QString& why) {
    m_failure = why;
    stop();
}

void CAudioOut::seekTo(std::int64_t pcm) {
    // The stream sample that holds this PCM frame, less the preroll.
    const std::int64_t perSecond = std::int64_t(m_nStreamScale) * m_nSampleRate;
    // With rate 44100, scale 1152 and 44100 Hz output, PCM frame 44100 lies in stream sample 38.
    // Less a preroll of 4, reading starts at 34, which is PCM frame 39168; produce() skips the
    // 4932 frames between.
    long k = static_cast<long>(pcm * m_nStreamRate / perSecond) - m_nPreroll;
    k = std::max(k, m_nStreamStart);
    m_nNext = k;
    m_nDecodedPcm = std::int64_t(k) * perSecond / m_nStreamRate;
    m_decoded.clear();
    m_bFirstBlock = true;
}

bool CAudioOut::convert(long samples, std::string& out) {
    LONG bytes = 0, got = 0;
    if (AVIStreamRead(m_pAudio.get(), m_nNext, samples, nullptr, 0, &bytes, &got) != AVIERR_OK ||
        got <= 0)
        return false;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(bytes));
    if (AVIStreamRead(m_pAudio.get(), m_nNext, samples, src.data(), bytes, &bytes, &got) !=
        AVIERR_OK)
        return false;
    DWORD dstSize = 0;
    if (acmStreamSize(m_pAcm, static_cast<DWORD>(bytes), &dstSize, ACM_STREAMSIZEF_SOURCE) !=
        MMSYSERR_NOERROR)
        return false;
    std::vector<std::uint8_t> dst(dstSize);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<DWORD>(bytes);
    h.pbDst = dst.data();
    h.cbDstLength = dstSize;
    acmStreamPrepareHeader(m_pAcm, &h, 0);
    const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN |
                        (m_bFirstBlock ? ACM_STREAMCONVERTF_START : 0) |
                        (m_nNext + got >= m_nStreamEnd ? ACM_STREAMCONVERTF_END : 0);
    const bool ok = acmStreamConvert(m_pAcm, &h, flags) == MMSYSERR_NOERROR;
    acmStreamUnprepareHeader(m_pAcm, &h, 0);
    if (!ok)
        return false;
    m_bFirstBlock = false;
    m_nNext += got;
    out.append(reinterpret_cast<const char*>(dst.data()), h.cbDstLengthUsed);
    return true;
}

// Does one small step towards filling m_pending. True may mean that nothing was appended yet, so
// poll() calls again; false means the spans given are used up.
bool CAudioOut::produce() {
    // The last span is kept even when done, so its end stays available to finished() and to the
    // test below.
    while (m_spans.size() > 1 && m_nPcm >= m_spans.front().to) {
        m_spans.pop_front();
        m_nPcm = m_spans.front().from;
        seekTo(m_nPcm);
    }
    if (m_spans.empty() || m_nPcm >= m_spans.front().to)
        return false;
    // At most 50 ms per step, 2205 frames at 44100 Hz, and never past the end of the span.
    const std::int64_t want =
        std::min<std::int64_t>(m_spans.front().to - m_nPcm, std::max(1, m_nSampleRate / 20));
    const std::size_t frameBytes = static_cast<std::size_t>(m_nBlockAlign);
    // This silence stands for movie time, so it advances the position and the sound count, unlike
    // the filler in poll(). Unsigned 8-bit sound rests at 0x80, not 0.
    auto silence = [&](std::int64_t frames) {
        m_pending.append(static_cast<std::size_t>(frames) * frameBytes,
                         m_nBits == 8 ? '\x80' : '\0');
        m_nPcm += frames;
        m_nSoundFrames += frames;
    };
    if (m_nDecodedPcm > m_nPcm) { // before the track's first sound
        silence(std::min(want, m_nDecodedPcm - m_nPcm));
        return true;
    }
    // Decoded sound before the wanted frame is skipped (the preroll, or a seek's rounding).
    const std::int64_t have = static_cast<std::int64_t>(m_decoded.size() / frameBytes);
    const std::int64_t skip = std::min(have, m_nPcm - m_nDecodedPcm);
    m_decoded.erase(0, static_cast<std::size_t>(skip) * frameBytes);
    m_nDecodedPcm += skip;
    if (m_decoded.size() < frameBytes) {
        m_decoded.clear();
        const long block = static_cast<long>(
            std::max<std::uint64_t>(1, std::uint64_t(m_nStreamRate) / (20ull * m_nStreamScale)));
        if (m_nNext >= m_nStreamEnd ||
            !convert(std::min(block, m_nStreamEnd - m_nNext), m_decoded)) {
            // After the track's end (or a block that cannot be read): silence.
            m_nNext = m_nStreamEnd;
            // The largest value sends later steps into the silence branch above until seekTo()
            // sets a real position for another span.
            m_nDecodedPcm = INT64_MAX;
            silence(want);
        }
        return true;
    }
    if (m_nDecodedPcm < m_nPcm)
        return true; // more to skip first
    const std::int64_t n =
        std::min<std::int64_t>(want, static_cast<std::int64_t>(m_decoded.size() / frameBytes));
    m_pending.append(m_decoded, 0, static_cast<std::size_t>(n) * frameBytes);
    m_decoded.erase(0, static_cast<std::size_t>(n) * frameBytes);
    m_nDecodedPcm += n;
    m_nPcm += n;
    m_nSoundFrames += n;
    return true;
}

// Fills the free room in the sink, then checks that the device makes progress. It has to be called
// often enough that the sink's buffer does not empty in between.
void CAudioOut::poll() {
    if (!m_pSink || !m_pDevice)
        return;
    const QAudio::Error error = m_pSink->error();
    if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError) {
        fail(QStringLiteral("the sound device reported an error"));
        return;
    }
    const std::int64_t bytesPerSecond = std::int64_t(m_nSampleRate) * m_nBlockAlign;
    qsizetype room = m_pSink->bytesFree();
    while (room > 0) {
        if (m_pending.empty()) {
            if (!produce()) {
                // No sound left to give: silence keeps the device from running dry (and
                // counts for no time of the run; the next span given follows it).
                const std::int64_t frames = std::max(1, m_nSampleRate / 50);
                m_pending.assign(static_cast<std::size_t>(frames * m_nBlockAlign),
                                 m_nBits == 8 ? '\x80' : '\0');
                // m_pending was empty, so the bytes written give the exact device time at which
                // this filler starts. Adjoining fillers, 20 ms each at 44100 Hz, are merged into
                // one gap.
                const std::int64_t at = m_nWrittenBytes * 1000000 / bytesPerSecond;
                const std::int64_t length = frames * 1000000 / m_nSampleRate;
                if (!m_gaps.empty() && m_gaps.back().at + m_gaps.back().length == at)
                    m_gaps.back().length += length;
                else
                    m_gaps.push_back({at, length});
            }
            continue;
        }
        const qsizetype n = std::min<qsizetype>(room, static_cast<qsizetype>(m_pending.size()));
        const qint64 written = m_pDevice->write(m_pending.data(), n);
        // A device that takes nothing ends this round; the rest stays in m_pending and goes first
        // next time.
        if (written <= 0)
            break;
        m_pending.erase(0, static_cast<std::size_t>(written));
        m_nWrittenBytes += written;
        room -= written;
    }
    const std::int64_t processed = m_pSink->processedUSecs();
    const std::int64_t now = steadyUs();
    if (!m_bStarted) {
        // Written is not heard: the clock starts when the device reports sound played.
        if (processed > 0) {
            m_bStarted = true;
            m_nLastProcessed = processed;
            m_nLastProgressClock = now;
        } else if (now - m_nStartClock > kStartLimitUs) {
            fail(QStringLiteral("the sound device did not start"));
        }
        return;
    }
    if (processed != m_nLastProcessed) {
        m_nLastProcessed = processed;
        m_nLastProgressClock = now;
    } else if (!finished() && now - m_nLastProgressClock > kStallLimitUs) {
        fail(QStringLiteral("the sound device stopped playing"));
    }
}

// Device time less the filler already played, or -1 before sound is heard. With a gap at 2000000
// lasting 500000, a device time of 2200000 gives 2000000, and 3000000 gives 2500000.
std::int64_t CAudioOut::heardUs() const {
    if (!m_pSink || !m_bStarted)
        return -1;
    const std::int64_t played = m_pSink->processedUSecs();
    std::int64_t heard = played;
    for (const Gap& g : m_gaps)
        if (played > g.at)
            heard -= std::min(played - g.at, g.length);
    return heard;
}

// Requires the last span to be fully produced and then heard. The 1000 microseconds allow for
// rounding in the time conversions. A further append() can make this false again.
bool CAudioOut::finished() const {
    if (!m_pSink || m_spans.size() > 1 || (!m_spans.empty() && m_nPcm < m_spans.front().to))
        return false;
    return heardUs() >= m_nSoundFrames * 1000000 / m_nSampleRate - 1000;
}
