// A movie engine whose frames are a script of shot numbers, for the document's run protocol:
// a frame is a cut when its shot differs from the frame examined before it (or it is the first
// frame after a reset). Real movies go through QuadrelEngine in the movie tests.
#pragma once

#include "detection/DetectionHost.h"
#include "detection/MovieEngine.h"

#include <atomic>
#include <cstring>
#include <mutex>

// Steps through m_shots without any decoding. The caller opens a span with newIterator, then
// alternates examineCurrent and advance. Refused calls throw CLibraryError with a number, and the
// saving calls only append a line to saved, so a test can compare what was asked for and in which
// order.
class ScriptedEngine : public IMovieEngine {
public:
    ScriptedEngine(std::vector<int> shots, int durationMs, bool audio = true)
        : m_shots(std::move(shots)), m_nDuration(durationMs), m_bAudio(audio) {}

    // The default of -1 matches no index of the script, so nothing fails until a test sets a
    // frame. Atomic, as is the counter below, so one thread may set or read it while another
    // examines frames.
    std::atomic<int> failAtFrame{-1}; // examineCurrent throws code 17 there
    std::atomic<int> examined{0};
    std::vector<std::string> saved; // "kind:first-last:path"

    void open(const std::string& path) override {
        // Any path containing "missing" fails, and it does so before m_bOpen changes.
        if (path.find("missing") != std::string::npos)
            throw CLibraryError{9};
        m_bOpen = true;
    }
    void close() override { m_bOpen = false; }
    bool isOpen() const override { return m_bOpen; }
    int frameCount() const override { return static_cast<int>(m_shots.size()); }
    int durationMs() const override { return m_nDuration; }
    bool hasAudio() const override { return m_bAudio; }
    void audioInfo(unsigned& samples, unsigned& ms) const override {
        samples = static_cast<unsigned>(m_nDuration) * 8;
        ms = static_cast<unsigned>(m_nDuration);
    }
    int sampleToTime(int frame) const override {
        if (frame < 0 || frame >= frameCount())
            throw CLibraryError{28};
        // The product is formed in 64 bits, since frame times duration can pass the range of int.
        // With 300 frames in 12000 ms, frame 100 gives 100 * 12000 / 300 = 4000; fractions are cut
        // off.
        return static_cast<int>(static_cast<long long>(frame) * m_nDuration / frameCount());
    }
    void setDistance(float percent) override {
        if (percent < 0 || percent > 100)
            throw CLibraryError{5};
    }
    // With -1 as the previous shot the next frame examined counts as a cut, which holds only while
    // scripts use no shot number -1.
    void resetDetector(int, int) override { m_nPrevShot = -1; }
    void newIterator(int first, int count, int step) override {
        // All checks come before the first assignment, so a refused span leaves the previous one
        // in force.
        if (count <= 0 || step <= 0)
            throw CLibraryError{4};
        if (first + count - 1 >= frameCount())
            throw CLibraryError{30};
        m_nFirst = first;
        // The last frame is inclusive: first 10 and count 5 give 14, which needs a script of at
        // least 15 frames.
        m_nLast = first + count - 1;
        m_nStep = step;
        m_nPos = first;
        m_bIter = true;
    }
    void deleteIterator() override { m_bIter = false; }
    bool hasIterator() const override { return m_bIter; }
    int spanFirst() const override { return m_nFirst; }
    int spanLast() const override { return m_nLast; }
    int spanStep() const override { return m_nStep; }
    int position() const override { return m_nPos; }
    // The position is not held within the span; the caller has to compare it with spanLast before
    // examining again.
    void advance() override { m_nPos += m_nStep; }
    BITMAPINFOHEADER buildWorkingBitmap() override {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 4;
        h.biHeight = 2;
        h.biPlanes = 1;
        h.biBitCount = 24;
        // Four pixels of 3 bytes make a row of 12, already a multiple of 4, so two rows take 24
        // bytes. That is the size of m_bits and of the vector from frameBits; change all three
        // together.
        h.biSizeImage = 24;
        return h;
    }
    FrameExam examineCurrent() override {
        // Fails before the counter and the previous shot change, so examined counts only frames
        // that gave a result.
        if (m_nPos == failAtFrame)
            throw CLibraryError{17};
        ++examined;
        const int shot = m_shots.at(m_nPos);
        FrameExam e;
        // The comparison is with the frame examined last, not with the frame before this one.
        // Shots 0, 0, 1 give cut, no cut, cut; with a step of 2 only the outer two are compared.
        e.cut = shot != m_nPrevShot;
        e.difference = e.cut ? 100.0f : 0.0f;
        m_nPrevShot = shot;
        return e;
    }
    // Each byte holds the low eight bits of the frame number, so a test can tell which frame a
    // picture came from; frames 0 and 256 look the same.
    void fillWorkingBitmap() override { std::memset(m_bits, m_nPos & 0xFF, sizeof m_bits); }
    const std::uint8_t* workingBits() const override { return m_bits; }
    std::vector<std::uint8_t> frameBits(int frame, BITMAPINFOHEADER& header) override {
        if (frame >= frameCount())
            throw CLibraryError{28};
        header = buildWorkingBitmap();
        return std::vector<std::uint8_t>(24, static_cast<std::uint8_t>(frame & 0xFF));
    }
    void saveSpan(StreamWriter w, const WriteSpan& s, const std::string& path) override {
        // Gives for example "video:0-99:/x/a.avi", with both frame numbers inclusive as passed in.
        saved.push_back(kind(w) + ":" + std::to_string(s.first) + "-" + std::to_string(s.last) +
                        ":" + path);
    }
    void saveJoined(StreamWriter w, const std::vector<WriteSpan>& spans,
                    const std::string& path) override {
        // Leaves one entry per span, all with the same path, in the order in which the spans would
        // be joined.
        for (const WriteSpan& s : spans)
            saveSpan(w, s, path);
    }
    void extractAudio(const std::string& path) override { saved.push_back("audio:" + path); }
    void writeJpeg(const BITMAPINFOHEADER&, const std::uint8_t*, const std::string& path) override {
        saved.push_back("jpeg:" + path);
    }
    bool chooseCompressionOptions(IDetectionHost&) override { return false; }
    void clearCompressionOptions() override {}
    void setProgressCallback(std::function<int(int)> cb) override { m_progress = std::move(cb); }
    std::string message(int code) const override { return "message " + std::to_string(code); }
    // What a save reports to the document; non-zero asks to stop.
    int reportProgress(int percent) { return m_progress ? m_progress(percent) : 0; }

private:
    static std::string kind(StreamWriter w) {
        return w == StreamWriter::Video ? "video" : w == StreamWriter::Audio ? "audioclip" : "both";
    }
    std::vector<int> m_shots;
    int m_nDuration;
    bool m_bAudio;
    bool m_bOpen = false;
    bool m_bIter = false;
    int m_nFirst = 0, m_nLast = 0, m_nStep = 1, m_nPos = 0, m_nPrevShot = -1;
    std::uint8_t m_bits[24]{};
    std::function<int(int)> m_progress;
};

// Records what the document shows; answers dialogs from its fields.
class RecordingHost : public IDetectionHost {
public:
    std::vector<std::string> statusTexts;
    std::vector<std::string> titles;
    std::vector<std::string> boxes;
    std::vector<int> changed;
    int started = 0, ended = 0, cleared = 0;
    bool minimised = false;
    int threshold = 9;
    // One answer serves all three path dialogs; while it is unset they return no path.
    std::optional<std::string> dialogAnswer;
    std::function<void(const std::string&)> onStatus; // runs on the UI thread
    ScenesProperties lastProperties;

    void setMessageText(const std::string& t) override {
        // The text is recorded first, so that onStatus already finds it at the end of statusTexts.
        statusTexts.push_back(t);
        if (onStatus)
            onStatus(t);
    }
    void setMainWindowText(const std::string& t) override { titles.push_back(t); }
    bool isMainWindowMinimised() override { return minimised; }
    int messageBox(const std::string& text, unsigned) override {
        // The flags are ignored and the answer is IDOK even for a box that asks a question.
        boxes.push_back(text);
        return detection_mb::IDOK;
    }
    int getThreshold() override { return threshold; }
    void detectionStarted() override { ++started; }
    void detectionEnded() override { ++ended; }
    void scenesChanged(int index) override { changed.push_back(index); }
    void clearEdit() override { ++cleared; }
    std::optional<std::string> saveFileDialog(const FileDialogRequest&) override {
        return dialogAnswer;
    }
    std::optional<std::string> folderDialog(const std::string&) override { return dialogAnswer; }
    std::optional<std::string> sceneSaveDialog(int, const std::string&) override {
        return dialogAnswer;
    }
    void showScenesProperties(const ScenesProperties& p) override { lastProperties = p; }
};
