#include "views/MovieDecoder.h"

#include "platform/avi/vfw.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- video ----------------------------------------------------------------------------------

std::unique_ptr<CMovieDecoder> CMovieDecoder::open(const std::string& path, QString& error) {
    AVIFileInit();
    std::unique_ptr<CMovieDecoder> d(new CMovieDecoder);
    if (AVIFileOpen(&d->m_pFile, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) !=
        AVIERR_OK) {
        d->m_pFile = nullptr;
        error = QStringLiteral("Cannot open the file as an AVI movie: %1")
                    .arg(QString::fromStdString(path));
        return nullptr;
    }
    if (AVIFileGetStream(d->m_pFile, &d->m_pVideo, streamtypeVIDEO, 0) != AVIERR_OK) {
        d->m_pVideo = nullptr;
        error = QStringLiteral("The file has no video stream.");
        return nullptr;
    }
    AVISTREAMINFO si{};
    AVIStreamInfo(d->m_pVideo, &si, sizeof si);
    d->m_info.frames = std::max<LONG>(0, AVIStreamLength(d->m_pVideo));
    d->m_info.rate = si.dwRate ? si.dwRate : 25;
    d->m_info.scale = si.dwScale ? si.dwScale : 1;
    BITMAPINFOHEADER source{};
    LONG size = sizeof source;
    AVIStreamReadFormat(d->m_pVideo, AVIStreamStart(d->m_pVideo), &source, &size);
    d->m_info.width = source.biWidth;
    d->m_info.height = std::abs(source.biHeight);
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biWidth = d->m_info.width;
    wanted.biHeight = -d->m_info.height; // top row first
    wanted.biPlanes = 1;
    wanted.biBitCount = 24;
    wanted.biSizeImage = static_cast<DWORD>(((d->m_info.width * 3 + 3) & ~3) * d->m_info.height);
    d->m_pGetFrame = AVIStreamGetFrameOpen(d->m_pVideo, &wanted);
    if (!d->m_pGetFrame || d->m_info.width <= 0 || d->m_info.height <= 0) {
        error = QStringLiteral("The video stream cannot be decompressed.");
        return nullptr;
    }
    PAVISTREAM audio = nullptr;
    if (AVIFileGetStream(d->m_pFile, &audio, streamtypeAUDIO, 0) == AVIERR_OK && audio) {
        d->m_info.hasAudio = true;
        AVIStreamRelease(audio);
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
    if (m_pGetFrame)
        AVIStreamGetFrameClose(m_pGetFrame);
    if (m_pVideo)
        AVIStreamRelease(m_pVideo);
    if (m_pFile)
        AVIFileRelease(m_pFile);
}

void CMovieDecoder::request(int from, int to) {
    {
        std::lock_guard lock(m_mutex);
        ++m_nGeneration;
        m_nNext = std::max(0, from);
        m_nTo = std::min(to, m_info.frames - 1);
        m_queue.clear();
    }
    m_wake.notify_all();
}

bool CMovieDecoder::peek(int& number) {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return false;
    number = m_queue.front().number;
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
    m_wake.notify_all();
    return true;
}

bool CMovieDecoder::waitReady(int ms) {
    std::unique_lock lock(m_mutex);
    return m_ready.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_queue.empty(); });
}

void CMovieDecoder::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_bQuit || (m_nNext <= m_nTo && m_queue.size() < kAhead); });
        if (m_bQuit)
            return;
        const std::uint64_t generation = m_nGeneration;
        const int frame = m_nNext++;
        lock.unlock();
        QImage image = decode(frame);
        lock.lock();
        if (generation == m_nGeneration) {
            m_queue.push_back(Frame{frame, std::move(image)});
            m_ready.notify_all();
        }
    }
}

QImage CMovieDecoder::decode(int frame) {
    const auto* packed = static_cast<const std::uint8_t*>(AVIStreamGetFrame(m_pGetFrame, frame));
    if (!packed)
        return QImage();
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, packed, sizeof bi);
    const int w = bi.biWidth;
    const int h = std::abs(bi.biHeight);
    if (w != m_info.width || h != m_info.height || bi.biBitCount != 24)
        return QImage();
    const int stride = (w * 3 + 3) & ~3;
    const QImage rows(packed + bi.biSize, w, h, stride, QImage::Format_BGR888);
    // The decoder reuses its buffer: convert (and so copy) before the next frame.
    QImage image = rows.convertToFormat(QImage::Format_RGB32);
    return bi.biHeight > 0 ? image.mirrored(false, true) : image;
}

// ---- audio ----------------------------------------------------------------------------------

std::unique_ptr<CAudioOut> CAudioOut::open(const std::string& path) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return nullptr; // no device (as on a build machine): play silently
    AVIFileInit();
    std::unique_ptr<CAudioOut> a(new CAudioOut);
    if (AVIFileOpen(&a->m_pFile, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) !=
        AVIERR_OK) {
        a->m_pFile = nullptr;
        return nullptr;
    }
    if (AVIFileGetStream(a->m_pFile, &a->m_pAudio, streamtypeAUDIO, 0) != AVIERR_OK) {
        a->m_pAudio = nullptr;
        return nullptr;
    }
    LONG size = 0;
    if (AVIStreamReadFormat(a->m_pAudio, 0, nullptr, &size) != AVIERR_OK || size < 16)
        return nullptr;
    std::vector<std::uint8_t> format(std::max<LONG>(size, sizeof(WAVEFORMATEX)));
    AVIStreamReadFormat(a->m_pAudio, 0, format.data(), &size);
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(format.data());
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
    a->m_nBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    QAudioFormat f;
    f.setSampleRate(a->m_nSampleRate);
    f.setChannelCount(a->m_nChannels);
    f.setSampleFormat(a->m_nBits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    if (!device.isFormatSupported(f))
        return nullptr;
    return a;
}

CAudioOut::~CAudioOut() {
    stop();
    if (m_pAcm)
        acmStreamClose(m_pAcm, 0);
    if (m_pAudio)
        AVIStreamRelease(m_pAudio);
    if (m_pFile)
        AVIFileRelease(m_pFile);
}

void CAudioOut::start(int ms) {
    stop();
    m_nNext = AVIStreamTimeToSample(m_pAudio, ms);
    m_nEnd = AVIStreamStart(m_pAudio) + AVIStreamLength(m_pAudio);
    if (m_nNext < 0 || m_nNext >= m_nEnd)
        return;
    QAudioFormat f;
    f.setSampleRate(m_nSampleRate);
    f.setChannelCount(m_nChannels);
    f.setSampleFormat(m_nBits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    m_pSink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), f);
    m_pSink->setBufferSize(static_cast<qsizetype>(m_nBytesPerSec / 4)); // 250 ms
    m_pDevice = m_pSink->start();
    m_bFirstBlock = true;
    m_bFailed = m_pDevice == nullptr || m_pSink->error() != QAudio::NoError;
    m_pending.clear();
    feed();
}

void CAudioOut::stop() {
    if (m_pSink) {
        m_pSink->stop();
        m_pSink.reset();
    }
    m_pDevice = nullptr;
}

bool CAudioOut::convert(int samples, std::string& out) {
    LONG bytes = 0, got = 0;
    if (AVIStreamRead(m_pAudio, m_nNext, samples, nullptr, 0, &bytes, &got) != AVIERR_OK ||
        got <= 0)
        return false;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(bytes));
    if (AVIStreamRead(m_pAudio, m_nNext, samples, src.data(), bytes, &bytes, &got) != AVIERR_OK)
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
                        (m_nNext + got >= m_nEnd ? ACM_STREAMCONVERTF_END : 0);
    const bool ok = acmStreamConvert(m_pAcm, &h, flags) == MMSYSERR_NOERROR;
    acmStreamUnprepareHeader(m_pAcm, &h, 0);
    if (!ok)
        return false;
    m_bFirstBlock = false;
    m_nNext += got;
    out.append(reinterpret_cast<const char*>(dst.data()), h.cbDstLengthUsed);
    return true;
}

void CAudioOut::feed() {
    if (!m_pSink || !m_pDevice || m_bFailed)
        return;
    if (m_pSink->error() != QAudio::NoError && m_pSink->error() != QAudio::UnderrunError) {
        m_bFailed = true; // the player falls back to the wall clock
        return;
    }
    qsizetype room = m_pSink->bytesFree();
    while (room > 0) {
        if (m_pending.empty()) {
            if (m_nNext >= m_nEnd || !convert(4096, m_pending))
                return;
        }
        const qsizetype n = std::min<qsizetype>(room, static_cast<qsizetype>(m_pending.size()));
        const qint64 written = m_pDevice->write(m_pending.data(), n);
        if (written <= 0)
            return;
        m_pending.erase(0, static_cast<std::size_t>(written));
        room -= written;
    }
}

std::int64_t CAudioOut::elapsedUs() const {
    if (!m_pSink || m_nBytesPerSec == 0)
        return 0;
    const qint64 buffered = m_pSink->bufferSize() - m_pSink->bytesFree();
    return std::max<std::int64_t>(0,
                                  m_pSink->processedUSecs() - buffered * 1000000 / m_nBytesPerSec);
}
