// The movie player's sources: the video decoder thread that keeps a few frames ahead of display,
// and the audio output over QAudioSink. Both open the movie file on their own, so their reads
// never share a file position.
#pragma once

#include <QImage>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QAudioSink;
class QIODevice;
class AviFile;
class AviStream;
class AviGetFrame;
class AcmStream;

struct CMovieInfo {
    int width = 0;
    int height = 0;
    int frames = 0;
    std::uint32_t rate = 25; // frames per second = rate / scale
    std::uint32_t scale = 1;
    bool hasAudio = false;
};

// Decodes frames from..to of the first video stream on a thread of its own, in order, at most
// kAhead frames ahead of the consumer. A new request drops what was decoded for the old one.
class CMovieDecoder {
public:
    static constexpr std::size_t kAhead = 8;
    struct Frame {
        int number = -1;
        QImage image; // RGB32, top row first; null when the frame could not be decoded
    };

    // Null with a description in error when the file is not a movie the decoder can show.
    static std::unique_ptr<CMovieDecoder> open(const std::string& path, QString& error);
    ~CMovieDecoder();
    CMovieDecoder(const CMovieDecoder&) = delete;
    CMovieDecoder& operator=(const CMovieDecoder&) = delete;

    const CMovieInfo& info() const { return m_info; }
    void request(int from, int to);
    // The oldest decoded frame of the current request, if any.
    bool peek(int& number);
    bool pop(Frame& out);
    // Waits until a frame is ready or ms pass.
    bool waitReady(int ms);

private:
    CMovieDecoder() = default;
    void run();
    QImage decode(int frame);

    CMovieInfo m_info;
    AviFile* m_pFile = nullptr;
    AviStream* m_pVideo = nullptr;
    AviGetFrame* m_pGetFrame = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // work for the thread
    std::condition_variable m_ready; // a frame for the consumer
    bool m_bQuit = false;
    std::uint64_t m_nGeneration = 0;
    int m_nNext = 0;
    int m_nTo = -1;
    std::deque<Frame> m_queue;
    std::thread m_thread;
};

// PCM of the first audio stream to the default audio device, from a movie time on. Null from
// open() when the movie is silent or there is no audio device; the player then paces by the
// wall clock.
class CAudioOut {
public:
    static std::unique_ptr<CAudioOut> open(const std::string& path);
    ~CAudioOut();
    CAudioOut(const CAudioOut&) = delete;
    CAudioOut& operator=(const CAudioOut&) = delete;

    void start(int ms);
    void stop();
    bool isRunning() const { return m_pSink != nullptr && !m_bFailed; }
    // Writes what the device has room for.
    void feed();
    // Movie time of what is heard now, in microseconds since the start time.
    std::int64_t elapsedUs() const;

private:
    CAudioOut() = default;
    bool convert(int samples, std::string& out);

    AviFile* m_pFile = nullptr;
    AviStream* m_pAudio = nullptr;
    AcmStream* m_pAcm = nullptr;
    std::uint32_t m_nBytesPerSec = 0;
    int m_nBlockAlign = 1;
    int m_nSampleRate = 0;
    int m_nChannels = 0;
    int m_nBits = 16;
    long m_nNext = 0; // next stream sample to convert
    long m_nEnd = 0;
    bool m_bFirstBlock = true;
    bool m_bFailed = false;
    std::string m_pending;
    std::unique_ptr<QAudioSink> m_pSink;
    QIODevice* m_pDevice = nullptr; // owned by the sink
};
