// The media-library work of the detection document, behind one interface: the open movie, the
// frame iterator of a run, the cut detector, the bitmap converter and the stream savers. The
// document and its worker keep the protocol (what happens when, which message is shown); the
// engine makes the library calls. QuadrelEngine is the implementation over the stream library.
#pragma once

#include "platform/wintypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IDetectionHost;

// A failure of the media library: the exceptionCode value, 0 to 48.
struct CLibraryError {
    int code;
};

// The outcome of examining one frame.
struct FrameExam {
    bool cut = false;
    float difference = 0.0f; // percent, to the frame examined before
    float threshold = 0.0f;  // threshold the difference was compared with
};

// The grey-level histogram of one frame, which the cut refinements compare.
struct FrameSignature {
    int frame = 0;
    std::array<std::uint32_t, 256> histogram{};
};

enum class StreamWriter { Video, Audio, Composite };

// A span to write: frames first..last for video and composite, milliseconds
// startMs..endMs - 1 for audio.
struct WriteSpan {
    int first = 0;
    int last = 0;
    int startMs = 0;
    int endMs = 0;
};

// Full-size pictures of single frames through an open of the movie of its own, for a thread
// other than the run's (the views decode the cells they show with one). Frame-exact: frame n
// gives the bits a run reading the movie in order sees at n.
class IFrameReader {
public:
    virtual ~IFrameReader() = default;
    // The packed bitmap of one frame of the first video stream; header receives its header.
    // Throws CLibraryError.
    virtual std::vector<std::uint8_t> frameBits(int frame, BITMAPINFOHEADER& header) = 0;
};

class IMovieEngine {
public:
    virtual ~IMovieEngine() = default;

    // Movie. open leaves the engine closed when it throws.
    virtual void open(const std::string& path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual int frameCount() const = 0;
    virtual int durationMs() const = 0;
    virtual bool hasAudio() const = 0;
    virtual void audioInfo(unsigned& samples, unsigned& durationMs) const = 0;
    virtual int sampleToTime(int frame) const = 0;
    // The video's frame rate as the fraction rate / scale of its stream; false when unknown.
    virtual bool frameRate(unsigned& /*rate*/, unsigned& /*scale*/) const { return false; }

    // Detector.
    virtual void setDistance(float percent) = 0;
    virtual void resetDetector(int width, int height) = 0;

    // The iterator of a run over first, first + step, ... up to first + count - 1.
    virtual void newIterator(int first, int count, int step) = 0;
    virtual void deleteIterator() = 0;
    virtual bool hasIterator() const = 0;
    virtual int spanFirst() const = 0;
    virtual int spanLast() const = 0;
    virtual int spanStep() const = 0;
    virtual int position() const = 0;
    virtual void advance() = 0;

    // Decodes the iterator's frame and builds the working bitmap from it; its header.
    virtual BITMAPINFOHEADER buildWorkingBitmap() = 0;
    // Decodes the iterator's frame and asks the detector.
    virtual FrameExam examineCurrent() = 0;
    // Whether the working bitmap will be filled for every examined frame (a live preview), so
    // that examineCurrent reads whole bitmaps; otherwise it reads grey levels alone, and a
    // bitmap is made when fillWorkingBitmap asks for it (off at the start).
    virtual void wantEveryBitmap(bool /*want*/) {}
    // Refills the working bitmap from the iterator's frame.
    virtual void fillWorkingBitmap() = 0;
    virtual const std::uint8_t* workingBits() const = 0;

    // The bitmap of one frame of the first video stream; header receives its header.
    virtual std::vector<std::uint8_t> frameBits(int frame, BITMAPINFOHEADER& header) = 0;
    // A reader of the open movie's frames with a decoder of its own; null when the engine has
    // none or no movie is open. It may outlive a close of the engine (it keeps its own open).
    virtual std::unique_ptr<IFrameReader> newFrameReader() { return nullptr; }

    // For the cut refinements; an engine without them answers false.
    // The histogram of the frame examineCurrent last examined.
    virtual bool currentSignature(FrameSignature& /*out*/) { return false; }
    // The run's decoder keeps the pictures of about the last frames frames it decodes on its
    // way to the examined ones (0: none, the start state), for signaturesBetween; it then skips
    // none of them.
    virtual void keepDecodedFrames(int /*frames*/) {}
    // Frames before frame will not be asked of signaturesBetween: their pictures can go.
    virtual void releaseDecodedBefore(int /*frame*/) {}
    // The histograms of frames first..last: pictures the run's decoder kept, the others read
    // through a decoder of their own so that the run's iterator and its decoding ahead are not
    // disturbed. May run on another thread than the run's.
    virtual bool signaturesBetween(int /*first*/, int /*last*/,
                                   std::vector<FrameSignature>& /*out*/) {
        return false;
    }
    // The bitmap of one frame from that same decoder (a frame of the latest signaturesBetween
    // is converted without decoding again), in the working bitmap's format.
    virtual std::vector<std::uint8_t> refinedFrameBits(int frame) {
        BITMAPINFOHEADER header{};
        return frameBits(frame, header);
    }

    // Savers. Each extracts, saves and closes what it extracted, also on failure.
    virtual void saveSpan(StreamWriter writer, const WriteSpan& span, const std::string& path) = 0;
    virtual void saveJoined(StreamWriter writer, const std::vector<WriteSpan>& spans,
                            const std::string& path) = 0;
    virtual void extractAudio(const std::string& path) = 0;
    virtual void writeJpeg(const BITMAPINFOHEADER& header, const std::uint8_t* bits,
                           const std::string& path) = 0;

    // Compression options: the dialog through the host (false on Cancel) and clearing.
    virtual bool chooseCompressionOptions(IDetectionHost& host) = 0;
    virtual void clearCompressionOptions() = 0;
    // Video codec of later saves by name ("copy": the source's own); false when unknown.
    virtual bool setVideoCodec(const std::string& /*name*/) { return false; }
    // Called by saves with the percentage done; a non-zero answer stops the save.
    virtual void setProgressCallback(std::function<int(int)> callback) = 0;

    // Text of a library error code.
    virtual std::string message(int code) const = 0;
};
