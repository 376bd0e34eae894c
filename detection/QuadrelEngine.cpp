#include "detection/QuadrelEngine.h"

#include "analysis/DifferenceOP.h"
#include "analysis/Histogram.h"
#include "analysis/Thresholder.h"
#include "detection/DetectionHost.h"
#include "media/Image.h"
#include "media/Viewport.h"
#include "media/exceptionCode.h"
#include "platform/memorybudget.h"
#include "platform/replacefile.h"
#include "streams/avi/AVIStreamHandles.h"
#include "streams/avi/AVIStreamIO.h"
#include "streams/avi/SaveOptions.h"
#include "streams/avi/SaveOptionsDialog.h"
#include "streams/converters/ImgDIBConverter.h"
#include "streams/jpeg/ImgJPEGIO.h"
#include "streams/model/FrameSMSIterator.h"
#include "streams/model/MediaStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>

using namespace Quadrel;
using qulong = Quadrel::ulong;

namespace {

// These media types serve twice: open passes them to getStream, and applyCodec compares kVideo
// with a stream's mediaType.
constexpr Quadrel::ulong kVideo = 0;
constexpr Quadrel::ulong kAudio = 1;

// Runs f, turning the library's codes and allocation failures into CLibraryError.
template <class F> auto guarded(F&& f) -> decltype(f()) {
    // Returning f() also works for lambdas without a result, as C++ lets a void function return a
    // void expression. Exceptions of other types pass through unchanged.
    try {
        return f();
    } catch (exceptionCode code) {
        // The number is the enumerator's own value, which message() later casts back to find the
        // text.
        throw CLibraryError{static_cast<int>(code)};
    } catch (const std::bad_alloc&) {
        throw CLibraryError{notEnoughMemory};
    }
}

// Gives a stream back to the I/O object that made it, also when the caller unwinds.
template <class S, class IO> struct Closer {
    IO* io = nullptr;
    std::unique_ptr<S> stream;
    // The destructor may run while another exception unwinds the stack, where a second one
    // escaping would end the program; a failure to close is therefore swallowed.
    ~Closer() {
        if (io && stream) {
            try {
                io->close(stream.release());
            } catch (...) {
            }
        }
    }
};

// The packed bitmap of one frame of a video stream; header receives its header.
std::vector<std::uint8_t> readFrameBits(SimpleMStream& video, ImgDIBConverter& converter, int frame,
                                        BITMAPINFOHEADER& header) {
    return guarded([&] {
        // The decoder's bitmap is copied once, as a run copies a scene's picture (a 4K frame is
        // 25 MB); a stream that gives none goes through its colour image.
        const auto* decoded =
            static_cast<const BITMAPINFO*>(video.handle()->readBitmap(qulong(frame)));
        if (decoded && decoded->bmiHeader.biBitCount == 24 &&
            decoded->bmiHeader.biCompression == BI_RGB && decoded->bmiHeader.biWidth > 0 &&
            decoded->bmiHeader.biHeight > 0) {
            header = bitmapHeader(qulong(decoded->bmiHeader.biWidth),
                                  qulong(decoded->bmiHeader.biHeight));
            std::vector<std::uint8_t> bits(header.biSizeImage);
            copyBitmapPixels(*decoded, bits.data());
            return bits;
        }
        std::unique_ptr<MediaFrame> image = video.handle()->readFrame(qulong(frame));
        PackedBitmap bitmap = converter.toDisplayFormat(*image);
        header = bitmap->bmiHeader;
        const std::uint8_t* bits = bitmapBits(*bitmap);
        return std::vector<std::uint8_t>(bits, bits + header.biSizeImage);
    });
}

// Frames of a movie through an open of its own.
class QuadrelFrameReader : public IFrameReader {
public:
    explicit QuadrelFrameReader(const std::string& path) {
        guarded([&] { m_video = m_io.open(path); });
        // The frames asked for are single ones here and there, mostly: none is decoded ahead,
        // and a few decoding threads are fast enough for a person looking at them.
        m_video->handle()->limitReads(0);
        m_video->handle()->limitDecodingBytes(platform::kBrowsingThreadBytes);
    }
    ~QuadrelFrameReader() override {
        try {
            if (m_video)
                m_io.close(m_video.release());
        } catch (...) {
        }
    }
    std::vector<std::uint8_t> frameBits(int frame, BITMAPINFOHEADER& header) override {
        return readFrameBits(*m_video, m_converter, frame, header);
    }

private:
    AVIVideoStreamIO m_io;
    std::unique_ptr<SimpleMStream> m_video;
    ImgDIBConverter m_converter;
};

class QuadrelEngine : public IMovieEngine {
public:
    // The one-pixel viewports only let the detector be constructed; resetDetector gives it the
    // real frame size and setDistance its percentage.
    QuadrelEngine()
        : m_io(1),
          m_detector(100.0f,
                     std::make_unique<ImgHistSimpleDiffOP>(ImageViewport(0, 0, 1, 1), 100.0f),
                     ImageViewport(0, 0, 1, 1)) {}

    // close can throw CLibraryError, and an exception leaving a destructor would end the program.
    ~QuadrelEngine() override {
        m_iterator.reset();
        try {
            close();
        } catch (...) {
        }
    }

    void open(const std::string& path) override {
        // Closing first is what leaves the engine closed when the new open fails.
        close();
        // The path stays set after a failed open or a close, so newFrameReader and openRefiner
        // test m_movie as well before they use it.
        m_path = path;
        guarded([&] {
            std::unique_ptr<CompositeMStream> movie = m_io.open(path);
            // Until the movie is moved into m_movie, nothing else gives it back to m_io, so a
            // failure in this block has to do it by hand.
            try {
                SimpleMStream* video = movie->getStream(0, kVideo);
                movie->setMaster(video);
                m_video = video;
                try {
                    // A movie without sound makes getStream throw; that is a normal case and ends
                    // as a null m_audio, whereas a missing video stream fails the open.
                    m_audio = movie->getStream(0, kAudio);
                } catch (exceptionCode) {
                    m_audio = nullptr;
                }
            } catch (...) {
                m_io.close(movie.release());
                m_video = m_audio = nullptr;
                throw;
            }
            m_movie = std::move(movie);
        });
    }
    void close() override {
        // The iterator was made from a stream of the movie, so it goes before the movie does.
        // closeRefiner then takes the refinement mutex, so it waits for a window still being read.
        m_iterator.reset();
        closeRefiner();
        if (m_movie)
            guarded([&] { m_io.close(m_movie.release()); });
        m_video = m_audio = nullptr;
    }
    bool isOpen() const override { return m_movie != nullptr; }
    int frameCount() const override { return m_video ? int(m_video->handle()->sampleCount()) : 0; }
    int durationMs() const override { return m_video ? int(m_video->handle()->duration()) : 0; }
    bool hasAudio() const override { return m_audio != nullptr; }
    void audioInfo(unsigned& samples, unsigned& ms) const override {
        samples = m_audio ? m_audio->handle()->sampleCount() : 0;
        ms = m_audio ? m_audio->handle()->duration() : 0;
    }
    bool frameRate(unsigned& rate, unsigned& scale) const override {
        // The cast gives null for a handle of another kind, and a zero on either side makes no
        // usable fraction. A stream of 30000 / 1001 stands for about 29.97 frames a second.
        const auto* avi =
            m_video ? dynamic_cast<const AVISimpleMStreamHandle*>(m_video->handle()) : nullptr;
        if (!avi || avi->rate() == 0 || avi->scale() == 0)
            return false;
        rate = avi->rate();
        scale = avi->scale();
        return true;
    }
    // Unlike the counts above, this needs an open movie: m_video is used without a test.
    int sampleToTime(int frame) const override {
        return guarded([&] { return int(m_video->handle()->sampleToTime(qulong(frame))); });
    }

    void setDistance(float percent) override {
        guarded([&] { m_detector.setDistance(percent); });
        m_fDistance = m_detector.distance();
    }
    void resetDetector(int width, int height) override {
        guarded([&] {
            const ImageViewport whole(0, 0, qulong(width), qulong(height));
            m_detector.setViewport(whole);
        });
    }

    void newIterator(int first, int count, int step) override {
        guarded([&] {
            if (!m_video)
                throw invalidMasterStream;
            // Every examined frame is weighed into grey: the decoder does it as it converts.
            m_video->handle()->wantGrey(true);
            m_iterator = m_video->newFrameIterator(
                FrameDSViewport(qulong(first), qulong(count), qulong(step)));
        });
    }
    // The run's reading ends: its decoder lets go of the pictures its threads hold and of the
    // frames decoded ahead (hundreds of megabytes for a 4K movie), and the second open of the
    // refinements closes; a later read opens them again.
    void deleteIterator() override {
        m_iterator.reset();
        closeRefiner();
        // A reopen that fails leaves the decoder closed: the next read reports it.
        if (m_video)
            try {
                m_video->handle()->releaseDecoding();
            } catch (...) {
            }
    }
    bool hasIterator() const override { return m_iterator != nullptr; }
    int spanFirst() const override { return int(m_iterator->span().first()); }
    int spanLast() const override { return int(m_iterator->span().last()); }
    int spanStep() const override { return int(m_iterator->span().step()); }
    int position() const override { return int(m_iterator->position()); }
    void advance() override { m_iterator->advance(); }

    BITMAPINFOHEADER buildWorkingBitmap() override {
        return guarded([&] {
            if (const BITMAPINFO* bitmap = currentBitmap()) {
                const BITMAPINFOHEADER& h = bitmap->bmiHeader;
                m_working = blankBitmap(qulong(std::max<LONG>(h.biWidth, 0)),
                                        qulong(std::max<LONG>(h.biHeight, 0)));
                copyBitmapPixels(*bitmap, *m_working);
            } else {
                m_working = m_converter.toDisplayFormat(currentColourFrame());
            }
            const BITMAPINFOHEADER& h = m_working->bmiHeader;
            m_grey = std::make_unique<GrayScaleImage<uchar>>(qulong(h.biWidth), qulong(h.biHeight));
            return h;
        });
    }
    FrameExam examineCurrent() override {
        return guarded([&] {
            // The detector keeps histograms, not frames: the decoder's grey levels serve it
            // where it gives them, else one grey image taken from the bitmap serves the run.
            // The colour image is made only for the frames that are shown or kept.
            FrameExam exam;
            exam.threshold = m_detector.threshold();
            // Unless every frame's bitmap is wanted, the decoder makes a bitmap's rows only
            // when they are asked for (a cut's picture).
            const void* frame =
                m_everyBitmap ? m_iterator->currentBitmap() : m_iterator->currentGreyFrame();
            if (const auto* h = static_cast<const BITMAPINFOHEADER*>(frame)) {
                const qulong width = qulong(std::max<LONG>(h->biWidth, 0));
                const qulong height = qulong(std::max<LONG>(h->biHeight, 0));
                const std::uint8_t* levels = m_iterator->currentGrey();
                const std::uint32_t* counts = m_iterator->currentGreyCounts();
                if (levels && counts) {
                    const CountedGreyImage decoded(width, height, levels, counts);
                    m_detector.apply(decoded, exam.cut);
                    exam.difference = m_detector.lastDifference();
                    return exam;
                }
                const BITMAPINFO* bitmap = currentBitmap();
                if (!bitmap)
                    throw notAnImage;
                fitGrey(width, height);
                bitmapToGrey(*bitmap, *m_grey);
            } else {
                const RgbImage<uchar>& frame = currentColourFrame();
                fitGrey(frame.width(), frame.height());
                frame.toGrayScale(*m_grey);
            }
            m_detector.apply(*m_grey, exam.cut);
            exam.difference = m_detector.lastDifference();
            return exam;
        });
    }
    void wantEveryBitmap(bool want) override { m_everyBitmap = want; }
    void fillWorkingBitmap() override {
        guarded([&] {
            if (const BITMAPINFO* bitmap = currentBitmap())
                copyBitmapPixels(*bitmap, *m_working);
            else
                m_converter.fillDisplayFormat(currentColourFrame(), *m_working);
        });
    }
    const std::uint8_t* workingBits() const override { return bitmapBits(*m_working); }

    std::vector<std::uint8_t> frameBits(int frame, BITMAPINFOHEADER& header) override {
        return readFrameBits(*m_video, m_converter, frame, header);
    }

    std::unique_ptr<IFrameReader> newFrameReader() override {
        if (!m_movie || m_path.empty())
            return nullptr;
        // A failed open answers null like a missing movie, so the caller has one case to handle
        // and no exception.
        try {
            return std::make_unique<QuadrelFrameReader>(m_path);
        } catch (const CLibraryError&) {
            return nullptr;
        }
    }

    bool currentSignature(FrameSignature& out) override {
        const auto* measure = dynamic_cast<const ImgHistDiffOP*>(&m_detector.differenceOp());
        const Histogram* h = measure ? measure->currentHistogram() : nullptr;
        if (!h)
            return false;
        for (std::size_t i = 0; i < out.histogram.size(); ++i)
            out.histogram[i] = static_cast<std::uint32_t>((*h)[i]);
        return true;
    }
    void keepDecodedFrames(int frames) override {
        if (m_video)
            m_video->handle()->keepDecoded(qulong(std::max(frames, 0)));
    }
    void releaseDecodedBefore(int frame) override {
        if (m_video && frame > 0)
            m_video->handle()->releaseKeptBefore(qulong(frame));
    }
    // The refinements read on a thread of their own: everything of the second open is
    // behind m_refineMutex.
    bool signaturesBetween(int first, int last, std::vector<FrameSignature>& out) override {
        std::lock_guard lock(m_refineMutex);
        return guarded([&] {
            if (!m_video || first < 0 || last < first ||
                qulong(last) >= m_video->handle()->sampleCount())
                return false;
            const std::size_t count = std::size_t(last - first) + 1;
            std::vector<FrameSignature> signatures(count);
            std::vector<Block> bitmaps(count);
            std::vector<char> have(count, 0);
            for (Block& b : bitmaps) {
                if (m_spareRefined.empty())
                    break;
                b = std::move(m_spareRefined.back());
                m_spareRefined.pop_back();
            }
            // The run's decoder passed these frames on its way: its pictures, converted here
            // side by side, save decoding them again.
            const std::size_t parts = std::clamp<std::size_t>(count / 2, 1, m_keptWork.size());
            auto convertKept = [&](std::size_t part) {
                KeptWork& w = m_keptWork[part];
                for (std::size_t i = part; i < count; i += parts) {
                    const int n = first + int(i);
                    Block& block = bitmaps[i];
                    if (!m_video->handle()->readKeptBitmap(qulong(n), block) ||
                        block.size() < sizeof(BITMAPINFOHEADER))
                        continue;
                    const auto& bitmap = *reinterpret_cast<const BITMAPINFO*>(block.data());
                    signatures[i] = signatureOf(n, &bitmap, nullptr, w.grey);
                    if (!isWorkingFormat(block))
                        block = blockOf(*copiedBitmap(bitmap, nullptr));
                    have[i] = 1;
                }
            };
            {
                std::vector<std::future<void>> helpers;
                for (std::size_t part = 1; part < parts; ++part)
                    helpers.push_back(std::async(std::launch::async, convertKept, part));
                std::exception_ptr failed;
                try {
                    convertKept(0);
                } catch (...) {
                    failed = std::current_exception();
                }
                for (std::future<void>& h : helpers) {
                    try {
                        h.get();
                    } catch (...) {
                        failed = std::current_exception();
                    }
                }
                if (failed)
                    std::rethrow_exception(failed);
            }
            // Frames the decoder no longer holds come from the second open, in order.
            bool limited = false;
            for (std::size_t i = 0; i < count; ++i) {
                if (have[i])
                    continue;
                const int n = first + int(i);
                if (!openRefiner())
                    return false;
                // The next window lies further on: frames past this one are not decoded ahead.
                if (!limited)
                    m_refineVideo->handle()->limitReads(qulong(last) + 1);
                limited = true;
                // The decoder's bitmap gives the grey image directly, as for examined frames;
                // a stream without one goes through its colour image.
                const auto* bitmap =
                    static_cast<const BITMAPINFO*>(m_refineVideo->handle()->readBitmap(qulong(n)));
                std::unique_ptr<MediaFrame> frame;
                const RgbImage<uchar>* rgb = nullptr;
                if (!bitmap) {
                    frame = m_refineVideo->handle()->readFrame(qulong(n));
                    rgb = dynamic_cast<const RgbImage<uchar>*>(frame.get());
                    if (!rgb)
                        throw notAnImage;
                }
                signatures[i] = signatureOf(n, bitmap, rgb, m_refineGrey);
                bitmaps[i] = blockOf(bitmap ? *copiedBitmap(*bitmap, nullptr)
                                            : *m_refineConverter.toDisplayFormat(*frame));
            }
            // Only a frame that jumps by the distance can start a scene: the others' pictures
            // are not needed again (a little below the distance, against rounding).
            const float distance = m_fDistance;
            for (std::size_t i = 0; i < count; ++i) {
                out.push_back(signatures[i]);
                if (i > 0 && stepPercent(signatures[i - 1], signatures[i]) < distance - 0.5f) {
                    if (m_spareRefined.size() < kSpareRefined)
                        m_spareRefined.push_back(std::move(bitmaps[i]));
                    continue;
                }
                keepRefined(first + int(i), std::move(bitmaps[i]));
            }
            return true;
        });
    }
    std::vector<std::uint8_t> refinedFrameBits(int frame) override {
        std::lock_guard lock(m_refineMutex);
        return guarded([&] {
            PackedBitmap read;
            const BITMAPINFO* bitmap = nullptr;
            for (const auto& [n, b] : m_refined)
                if (n == frame)
                    bitmap = reinterpret_cast<const BITMAPINFO*>(b.data());
            if (!bitmap) {
                if (!openRefiner())
                    throw invalidMasterStream;
                read = m_refineConverter.toDisplayFormat(
                    *m_refineVideo->handle()->readFrame(qulong(frame)));
                bitmap = read.get();
            }
            const std::uint8_t* bits = bitmapBits(*bitmap);
            return std::vector<std::uint8_t>(bits, bits + bitmap->bmiHeader.biSizeImage);
        });
    }

    void saveSpan(StreamWriter writer, const WriteSpan& span, const std::string& path) override {
        saveJoined(writer, {span}, path);
    }
    void saveJoined(StreamWriter writer, const std::vector<WriteSpan>& spans,
                    const std::string& path) override {
        guarded([&] {
            // The I/O object must match the type of stream being saved. Only audio is cut by time;
            // the other two are cut by frames.
            if (writer == StreamWriter::Composite)
                saveParts<CompositeMStream>(*m_movie, m_io, spans, path, false);
            else if (writer == StreamWriter::Video)
                saveParts<SimpleMStream>(*m_video, m_io.aviVideoIO(), spans, path, false);
            else {
                if (!m_audio)
                    throw invalidFileStream;
                // A sound track shorter than the video ends the last scenes' audio early
                // instead of refusing them.
                std::vector<WriteSpan> clipped = spans;
                // With 9500 ms of sound, a span of 9000 to 10000 becomes 9000 to 9500. A span
                // starting at 9500 or later stays as it is, since clipping would leave it empty or
                // reversed.
                const int audioMs = int(m_audio->handle()->duration());
                for (WriteSpan& s : clipped)
                    if (s.endMs > audioMs && s.startMs < audioMs)
                        s.endMs = audioMs;
                saveParts<SimpleMStream>(*m_audio, m_io.aviAudioIO(), clipped, path, true);
            }
        });
    }
    void extractAudio(const std::string& path) override {
        guarded([&] {
            if (!m_audio)
                throw invalidFileStream;
            WriteSpan all;
            all.startMs = 0;
            all.endMs = int(m_audio->handle()->duration());
            saveParts<SimpleMStream>(*m_audio, m_io.aviAudioIO(), {all}, path, true);
        });
    }
    void writeJpeg(const BITMAPINFOHEADER& header, const std::uint8_t* bits,
                   const std::string& path) override {
        guarded([&] {
            // toFrame wants header and pixels in one block, so they are joined here. Nothing is
            // put between them, which fits bitmaps without a colour table.
            std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + header.biSizeImage);
            std::memcpy(block.data(), &header, sizeof header);
            std::memcpy(block.data() + sizeof header, bits, header.biSizeImage);
            std::unique_ptr<MediaFrame> image =
                m_converter.toFrame(*reinterpret_cast<const BITMAPINFO*>(block.data()));
            ImgJPEGIO jpeg(100.0f, 0.0f, 0, typeid(uchar));
            if (!hasExtension(path, ".jpg")) {
                jpeg.write(path, *image); // refused for its name before anything is written
                return;
            }
            // Written whole beside the target and renamed over it, like every output: a full
            // disk leaves an older picture as it was.
            platform::ReplacingFile out(path, ".jpg", platform::ReplacingFile::Devices::direct);
            // An empty path means no temporary file could be made, so nothing is written and the
            // target is untouched.
            if (out.path().empty())
                throw diskCreateError;
            jpeg.write(out.path(), *image);
            if (out.commit() != 0)
                throw diskWriteError;
        });
    }

    bool chooseCompressionOptions(IDetectionHost& host) override {
        SaveOptionsDialog* dialog = host.saveOptionsDialog();
        if (!dialog || !m_movie)
            return false;
        // A failure in the dialog throws, while Cancel gives no list and leaves the options
        // installed earlier in force.
        std::unique_ptr<SaveOptionsList> list =
            guarded([&] { return m_io.chooseSaveOptions(*dialog, *m_movie); });
        if (!list)
            return false;
        installOptions(std::move(list));
        return true;
    }
    void clearCompressionOptions() override {
        // The I/O objects hold plain pointers into the list m_options owns, so they are cleared
        // before it is freed.
        m_io.setSaveOptions(nullptr);
        m_io.aviVideoIO().setSaveOptions(nullptr);
        m_io.aviAudioIO().setSaveOptions(nullptr);
        m_options.reset();
    }
    bool setVideoCodec(const std::string& name) override {
        // The macro puts the first character in the lowest byte, so MJPG becomes 0x47504A4D.
        // Shorter codes are filled up with a space, as in "DIB ".
        static const std::map<std::string, FOURCC> codecs = {
            {"mjpeg", mmioFOURCC('M', 'J', 'P', 'G')},   {"mpeg4", mmioFOURCC('F', 'M', 'P', '4')},
            {"h264", mmioFOURCC('H', '2', '6', '4')},    {"ffv1", mmioFOURCC('F', 'F', 'V', '1')},
            {"huffyuv", mmioFOURCC('H', 'F', 'Y', 'U')}, {"raw", mmioFOURCC('D', 'I', 'B', ' ')},
        };
        if (name == "copy") {
            m_codec.reset();
            return true;
        }
        // Names are matched exactly, case included: "H264" is unknown and leaves the codec chosen
        // before.
        const auto it = codecs.find(name);
        if (it == codecs.end())
            return false;
        m_codec = it->second;
        return true;
    }
    void setProgressCallback(std::function<int(int)> callback) override {
        // Each of the three I/O objects gets its own copy, as a save runs through whichever one
        // fits its streams.
        AVISAVECALLBACK cb = [callback](int percent) -> BOOL { return callback(percent); };
        m_io.setProgressCallback(cb);
        m_io.aviVideoIO().setProgressCallback(cb);
        m_io.aviAudioIO().setProgressCallback(cb);
    }
    std::string message(int code) const override {
        return Quadrel::message(static_cast<exceptionCode>(code));
    }

private:
    static constexpr std::size_t kRefinedFrameBytes = 64u << 20;
    static constexpr std::size_t kSpareRefined = 16;
    // A packed bitmap as one block: header, colour table, rows.
    using Block = std::vector<unsigned char>;

    // The second open of the movie that reads the frames around cuts, made when first needed.
    bool openRefiner() {
        if (!m_refineVideo && m_movie && !m_path.empty()) {
            // Windows are runs of frames in order, so the decoder's threads decode them ahead
            // and convert them in parallel while the window is read.
            m_refineVideo = m_refineIO.open(m_path);
        }
        return m_refineVideo != nullptr;
    }
    void closeRefiner() {
        std::lock_guard lock(m_refineMutex);
        m_refined.clear();
        m_refinedBytes = 0;
        if (m_refineVideo) {
            try {
                m_refineIO.close(m_refineVideo.release());
            } catch (...) {
            }
        }
    }
    // The latest frames read stay at hand for the bitmap of a frame a cut moves to, within a
    // bound on memory; the bitmaps let go are reused for the next frames.
    void keepRefined(int n, Block bitmap) {
        const std::size_t bytes = bitmap.size();
        if (bytes == 0 || bytes > kRefinedFrameBytes)
            return;
        while (!m_refined.empty() && m_refinedBytes + bytes > kRefinedFrameBytes) {
            m_refinedBytes -= m_refined.front().second.size();
            if (m_spareRefined.size() < kSpareRefined)
                m_spareRefined.push_back(std::move(m_refined.front().second));
            m_refined.pop_front();
        }
        m_refined.emplace_back(n, std::move(bitmap));
        m_refinedBytes += bytes;
    }
    // The rule's measure between two histograms, in percent.
    static float stepPercent(const FrameSignature& a, const FrameSignature& b) {
        double sum = 0.0;
        double pixels = 0.0;
        for (std::size_t i = 0; i < a.histogram.size(); ++i) {
            sum += std::abs(double(a.histogram[i]) - double(b.histogram[i]));
            pixels += a.histogram[i];
        }
        return pixels > 0.0 ? float(sum * 100.0 / (2.0 * pixels)) : 100.0f;
    }
    // A bitmap in the working bitmap's format: header and rows, no colour table.
    static bool isWorkingFormat(const Block& block) {
        const auto& h = reinterpret_cast<const BITMAPINFO*>(block.data())->bmiHeader;
        return h.biSize == sizeof(BITMAPINFOHEADER) && h.biBitCount == 24 &&
               h.biCompression == BI_RGB && h.biClrUsed == 0 && h.biWidth > 0 && h.biHeight > 0 &&
               h.biSizeImage == bitmapStride(qulong(h.biWidth)) * qulong(h.biHeight) &&
               block.size() == sizeof(BITMAPINFOHEADER) + h.biSizeImage;
    }
    static Block blockOf(const BITMAPINFO& bitmap) {
        const auto* p = reinterpret_cast<const unsigned char*>(&bitmap);
        return Block(p, bitmapBits(bitmap) + bitmap.bmiHeader.biSizeImage);
    }
    // A copy of from in the working bitmap's format, into to when it has from's size.
    static PackedBitmap copiedBitmap(const BITMAPINFO& from, PackedBitmap to) {
        const qulong width = qulong(std::max<LONG>(from.bmiHeader.biWidth, 0));
        const qulong height = qulong(std::max<LONG>(from.bmiHeader.biHeight, 0));
        if (!to || qulong(to->bmiHeader.biWidth) != width ||
            qulong(to->bmiHeader.biHeight) != height)
            to = blankBitmap(width, height);
        copyBitmapPixels(from, *to);
        return to;
    }
    // The histogram of frame n from its bitmap, or its colour image when the stream gives
    // no bitmap; grey is the caller's scratch image.
    static FrameSignature signatureOf(int n, const BITMAPINFO* bitmap, const RgbImage<uchar>* rgb,
                                      std::unique_ptr<GrayScaleImage<uchar>>& grey) {
        const qulong width =
            bitmap ? qulong(std::max<LONG>(bitmap->bmiHeader.biWidth, 0)) : rgb->width();
        const qulong height =
            bitmap ? qulong(std::max<LONG>(bitmap->bmiHeader.biHeight, 0)) : rgb->height();
        if (!grey || grey->width() != width || grey->height() != height)
            grey = std::make_unique<GrayScaleImage<uchar>>(width, height);
        if (bitmap)
            bitmapToGrey(*bitmap, *grey);
        else
            rgb->toGrayScale(*grey);
        ImgHistogramOP histogramOp(ImageViewport(0, 0, width, height));
        std::unique_ptr<Histogram> h = histogramOp.newHistogram(*grey);
        FrameSignature s;
        s.frame = n;
        for (std::size_t i = 0; i < s.histogram.size(); ++i)
            s.histogram[i] = static_cast<std::uint32_t>((*h)[i]);
        return s;
    }

    // The decoder's bitmap of the current frame, null when the stream gives none.
    const BITMAPINFO* currentBitmap() {
        return static_cast<const BITMAPINFO*>(m_iterator->currentBitmap());
    }
    void fitGrey(qulong width, qulong height) {
        if (!m_grey || m_grey->width() != width || m_grey->height() != height)
            m_grey = std::make_unique<GrayScaleImage<uchar>>(width, height);
    }
    const RgbImage<uchar>& currentColourFrame() {
        MediaFrame* frame = m_iterator->currentFrame();
        // The detector and converter work on 8-bit RGB images, so a frame of another kind is
        // refused here and not misread.
        auto* rgb = dynamic_cast<RgbImage<uchar>*>(frame);
        if (!rgb)
            throw notAnImage;
        return *rgb;
    }
    // Extracts every span from source, appends them in order and saves the result through io.
    template <class S, class IO>
    void saveParts(const MediaStream& source, IO& io, const std::vector<WriteSpan>& spans,
                   const std::string& path, bool byTime) {
        // The options have to be on the I/O objects before anything is saved through them.
        applyCodec();
        // Declared outside the loop so that the joined stream stays open until it is saved, and is
        // closed even when an extraction or the save throws.
        Closer<S, IO> result;
        result.io = &io;
        for (const WriteSpan& s : spans) {
            // Viewports take a start and a length. Times end exclusively, so 2000 to 5000 gives
            // length 3000; frames end inclusively, so 10 to 19 gives length 10.
            std::unique_ptr<MediaObject> piece =
                byTime
                    ? source.extract(TimeSViewport(qulong(s.startMs), qulong(s.endMs - s.startMs)))
                    : source.extract(FrameSViewport(qulong(s.first), qulong(s.last - s.first + 1)));
            Closer<S, IO> part;
            part.io = &io;
            // The cast is unchecked: the caller must choose an S that fits what source extracts.
            part.stream.reset(static_cast<S*>(piece.release()));
            // The first piece becomes the result, which leaves its Closer with nothing to do;
            // later pieces are closed at the end of their round. With no spans there is no result
            // and no file is written.
            if (!result.stream)
                result.stream = std::move(part.stream);
            else
                result.stream->append(*part.stream);
        }
        if (result.stream)
            io.save(path, *result.stream);
    }

    // --codec: every save compresses the video with that codec, the audio as it is.
    void applyCodec() {
        // Options already installed, from the dialog or an earlier save, take precedence over the
        // codec name.
        if (!m_codec || m_options || !m_movie)
            return;
        auto list = std::make_unique<SaveOptionsList>();
        for (qulong i = 0; i < m_movie->streamCount(); ++i) {
            SaveOptions record;
            SimpleMStream* member = m_movie->streamAt(i);
            auto* handle = dynamic_cast<AVISimpleMStreamHandle*>(member->handle());
            // Starting from the stream's own options keeps its other settings; only the fields
            // changed below differ.
            if (handle)
                record = handle->saveOptions();
            if (member->handle()->mediaType() == kVideo) {
                record.fields().fccHandler = *m_codec;
                // Without this flag the codec does not hold to the data rate stored in the record,
                // which was meant for the source's codec.
                record.fields().dwFlags &= ~DWORD(AVICOMPRESSF_DATARATE);
            }
            // Added for every stream, even one without an AVI handle, so that the records stay in
            // the order of the movie's streams.
            list->add(record);
        }
        installOptions(std::move(list));
    }
    void installOptions(std::unique_ptr<SaveOptionsList> list) {
        m_io.setSaveOptions(list.get());
        AVICOMPRESSOPTIONS* video = nullptr;
        AVICOMPRESSOPTIONS* audio = nullptr;
        for (std::size_t i = 0; i < list->size(); ++i) {
            AVICOMPRESSOPTIONS* r = (*list)[i].get();
            // The single-stream savers take one record each, so the first of each type is used; a
            // type that is absent leaves its pointer null.
            if (r->fccType == streamtypeVIDEO && !video)
                video = r;
            if (r->fccType == streamtypeAUDIO && !audio)
                audio = r;
        }
        m_io.aviVideoIO().setSaveOptions(video);
        m_io.aviAudioIO().setSaveOptions(audio);
        // Moved last: the older list is freed only once the I/O objects point into the new one,
        // whose address the move does not change.
        m_options = std::move(list);
    }

    AVICompositeMStreamIO m_io;
    ImgPrevDiffDistADThreshOP m_detector;
    ImgDIBConverter m_converter;
    std::unique_ptr<CompositeMStream> m_movie;
    SimpleMStream* m_video = nullptr; // members of m_movie
    SimpleMStream* m_audio = nullptr;
    std::unique_ptr<FrameSMSIterator> m_iterator;
    PackedBitmap m_working;
    std::unique_ptr<GrayScaleImage<uchar>> m_grey;
    bool m_everyBitmap = false; // examineCurrent reads whole bitmaps
    std::unique_ptr<SaveOptionsList> m_options;
    std::optional<FOURCC> m_codec;
    std::string m_path;
    AVIVideoStreamIO m_refineIO;
    std::unique_ptr<SimpleMStream> m_refineVideo;
    std::mutex m_refineMutex;
    std::unique_ptr<GrayScaleImage<uchar>> m_refineGrey;
    ImgDIBConverter m_refineConverter;
    // What each of the threads that convert kept pictures side by side works in.
    struct KeptWork {
        std::unique_ptr<GrayScaleImage<uchar>> grey;
    };
    std::array<KeptWork, 3> m_keptWork;
    std::atomic<float> m_fDistance{100.0f};      // the detector's, for the reading thread
    std::deque<std::pair<int, Block>> m_refined; // oldest first
    std::vector<Block> m_spareRefined;           // let go of, reused for the next frames
    // The sum of biSizeImage over m_refined; the spare bitmap is not counted.
    std::size_t m_refinedBytes = 0;
};

} // namespace

// The class is local to this translation unit, so callers get an engine only here and use it
// through the interface.
std::unique_ptr<IMovieEngine> makeQuadrelEngine() {
    return std::make_unique<QuadrelEngine>();
}
