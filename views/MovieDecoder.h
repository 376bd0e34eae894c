// The movie player's sources: the video decoder thread that keeps a few frames ahead of display,
// and the audio output over QAudioSink. Both open the movie file on their own, so their reads
// never share a file position.
#pragma once

#include "platform/avi/avi_ref.h"

#include <QImage>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QAudioSink;
class QIODevice;
class AcmStream;

struct CMovieInfo {
    int width = 0;
    int height = 0;
    int frames = 0;
    std::uint32_t rate = 25; // frames per second = rate / scale
    std::uint32_t scale = 1;
    bool hasAudio = false;
};

// Decodes frames of the first video stream on a thread of its own, in order, at most ahead()
// frames ahead of the consumer: the range of the last request, then the ranges appended to it.
// Each frame says which of them it belongs to (0 for the request's own). A new request drops
// what was decoded for the old one. With nothing to decode for kIdleMs the frame decoder is
// closed, so that a still picture holds no decoder's pictures; the next request opens it again.
class CMovieDecoder {
public:
    static constexpr std::size_t kAhead = 8;
    // What the frames waiting for display may take: fewer than kAhead of a large movie.
    static constexpr std::size_t kAheadBytes = std::size_t(128) << 20;
    static constexpr int kIdleMs = 2000;
    struct Frame {
        int number = -1;
        int part = 0; // 0: the request's range, 1: the first range appended, ...
        QImage image; // RGB32, top row first; null when the frame could not be decoded
    };

    // Null with a description in error when the file is not a movie the decoder can show.
    // idleMs: how long the frame decoder stays open with nothing to decode.
    static std::unique_ptr<CMovieDecoder> open(const std::string& path, QString& error,
                                               int idleMs = kIdleMs);
    ~CMovieDecoder();
    CMovieDecoder(const CMovieDecoder&) = delete;
    CMovieDecoder& operator=(const CMovieDecoder&) = delete;

    const CMovieInfo& info() const { return m_info; }
    // Frames decoded ahead at most: kAhead, or as many as fit kAheadBytes, at least 2.
    std::size_t ahead() const { return m_nAhead; }
    // Whether the frame decoder is open (it closes when idle).
    bool decoderOpen();
    void request(int from, int to);
    // Frames from..to follow those of the ranges before.
    void append(int from, int to);
    // The oldest decoded frame of the current request, if any.
    bool peek(int& number, int& part);
    bool pop(Frame& out);
    // Waits until a frame is ready or ms pass.
    bool waitReady(int ms);

private:
    struct Range {
        int from;
        int to;
    };
    CMovieDecoder() = default;
    void run();
    QImage decode(int frame);
    AviGetFrameRef openFrameDecoder(const BITMAPINFOHEADER& wanted);

    CMovieInfo m_info;
    std::size_t m_nAhead = kAhead;
    AviFileRef m_pFile;
    AviStreamRef m_pVideo;
    BITMAPINFOHEADER m_wanted{}; // the bitmap asked of the frame decoder
    AviGetFrameRef m_pGetFrame;  // the decoding thread's; null while idle
    int m_nIdleMs = kIdleMs;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // work for the thread
    std::condition_variable m_ready; // a frame for the consumer
    bool m_bQuit = false;
    bool m_bDecoderOpen = false; // m_pGetFrame is set
    std::uint64_t m_nGeneration = 0;
    std::deque<Range> m_ranges; // still to decode; the front one from m_nNext on
    int m_nPart = 0;            // the front range's place in the request
    int m_nNext = 0;
    std::deque<Frame> m_queue;
    std::thread m_thread;
};

// The sound of the first audio stream, as PCM, to the default audio device. It plays spans of
// movie frames back to back without a gap, each exactly as long as its frames (silence where the
// track has no sound), so that the time heard is the movie's clock. Null from open() when the
// movie is silent or there is no audio device; the player then paces by the wall clock.
class CAudioOut {
public:
    // rate / scale: the video's frames per second, the unit of the spans.
    static std::unique_ptr<CAudioOut> open(const std::string& path, std::uint32_t rate,
                                           std::uint32_t scale);
    ~CAudioOut();
    CAudioOut(const CAudioOut&) = delete;
    CAudioOut& operator=(const CAudioOut&) = delete;

    // Opens the device with the sound of frames first..last; false (see failure()) when the
    // device cannot be opened.
    bool start(int first, int last);
    // The sound of frames first..last follows what was given before.
    void append(int first, int last);
    void stop();
    // Writes what the device has room for and watches it start and play; call it often.
    void poll();
    // Movie time heard now, in microseconds since the start of the first span; -1 until the
    // device has really started playing (that can take a while, waking a device from suspend).
    std::int64_t heardUs() const;
    // Whether everything given has been heard.
    bool finished() const;
    // The device failed (an error, or it did not start or stopped playing for seconds): the
    // reason for the status bar. Empty while all is well.
    const QString& failure() const { return m_failure; }

private:
    struct Span {
        std::int64_t from; // PCM frames (one sample a channel) of the movie's sound
        std::int64_t to;
    };
    CAudioOut() = default;
    std::int64_t pcmAt(int frame) const;
    // Appends about 50 ms (never past the front span's end) of the front span's sound to
    // m_pending; false when no span is left.
    bool produce();
    void seekTo(std::int64_t pcm);
    bool convert(long samples, std::string& out);
    void fail(const QString& why);

    AviFileRef m_pFile;
    AviStreamRef m_pAudio;
    AcmStream* m_pAcm = nullptr;
    std::uint32_t m_nVideoRate = 25;
    std::uint32_t m_nVideoScale = 1;
    std::uint32_t m_nStreamRate = 1; // stream samples a second = rate / scale
    std::uint32_t m_nStreamScale = 1;
    long m_nStreamStart = 0;
    long m_nStreamEnd = 0;
    long m_nPreroll = 0; // stream samples decoded before a start, for the decoder's history
    bool m_bPcmSource = false;
    int m_nSampleRate = 0;
    int m_nChannels = 0;
    int m_nBits = 16;
    int m_nBlockAlign = 1;

    std::deque<Span> m_spans;       // the front one is being produced
    std::int64_t m_nPcm = 0;        // next PCM frame of the front span
    long m_nNext = 0;               // next stream sample to convert
    std::int64_t m_nDecodedPcm = 0; // PCM frame that the next converted sample starts at
    bool m_bFirstBlock = true;
    std::string m_decoded; // converted sound from m_nDecodedPcm on
    std::string m_pending; // sound for the device
    std::int64_t m_nWrittenBytes = 0;
    std::int64_t m_nSoundFrames = 0; // PCM frames of the spans given to m_pending
    // Silence written while no span was left (device time, µs): no time of the run.
    struct Gap {
        std::int64_t at;
        std::int64_t length;
    };
    std::vector<Gap> m_gaps;

    std::unique_ptr<QAudioSink> m_pSink;
    QIODevice* m_pDevice = nullptr; // owned by the sink
    bool m_bStarted = false;
    std::int64_t m_nStartClock = 0; // steady-clock µs at start()
    std::int64_t m_nLastProcessed = -1;
    std::int64_t m_nLastProgressClock = 0;
    QString m_failure;
};
