#include "cli/CliRun.h"

#include "cli/CliOptions.h"
#include "detection/CutDetectionDoc.h"
#include "detection/DetectionHost.h"
#include "detection/UiHandOff.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <unistd.h>

namespace cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int) {
    g_interrupted = 1;
}

// The terminal as the document's windows: status texts become a progress line, message boxes
// lines on stderr, dialogs take their answers from the command line.
class TerminalHost : public IDetectionHost {
public:
    TerminalHost(std::ostream& err, bool progress, int threshold)
        : m_err(err), m_bProgress(progress), m_nThreshold(threshold) {}

    std::optional<std::string> answer;
    bool failed = false;

    void setMessageText(const std::string& text) override {
        if (!m_bProgress)
            return;
        int percent = -1;
        const char* label = nullptr;
        if (std::sscanf(text.c_str(), "Detecting Cuts: %d%%", &percent) == 1)
            label = "detecting";
        else if (std::sscanf(text.c_str(), "Saving AVI File: %d%%", &percent) == 1)
            label = "saving";
        if (!label) {
            finishLine();
            return;
        }
        const int width = 40;
        const int filled = percent * width / 100;
        m_err << '\r' << label << " [" << std::string(filled, '#')
              << std::string(width - filled, '.') << "] " << percent << "% " << std::flush;
        m_bLineOpen = true;
    }
    int messageBox(const std::string& text, unsigned style) override {
        finishLine();
        // Confirmations are answered yes; everything else the document shows is a failure.
        if (style & detection_mb::MB_OKCANCEL)
            return detection_mb::IDOK;
        m_err << text << '\n';
        failed = true;
        return detection_mb::IDOK;
    }
    int getThreshold() override { return m_nThreshold; }
    bool pollSaveAbort() override { return g_interrupted != 0; }
    std::optional<std::string> saveFileDialog(const FileDialogRequest&) override { return answer; }
    std::optional<std::string> folderDialog(const std::string&) override { return answer; }
    std::optional<std::string> sceneSaveDialog(int, const std::string&) override { return answer; }
    void finishLine() {
        if (m_bLineOpen)
            m_err << '\n';
        m_bLineOpen = false;
    }

private:
    std::ostream& m_err;
    bool m_bProgress;
    int m_nThreshold;
    bool m_bLineOpen = false;
};

} // namespace

void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

int runCli(const std::vector<std::string>& args, std::unique_ptr<IMovieEngine> engine,
           std::ostream& out, std::ostream& err, bool progressOnTerminal) {
    const ParseResult parsed = parseArguments(args);
    if (parsed.help) {
        out << usage("scenora-cli");
        return 0;
    }
    if (!parsed.options) {
        err << "scenora-cli: " << parsed.error << '\n' << usage("scenora-cli");
        return 2;
    }
    const CliOptions& o = *parsed.options;
    g_interrupted = 0;

    if (o.codec != "copy" && !engine->setVideoCodec(o.codec)) {
        err << "scenora-cli: unknown codec " << o.codec << '\n' << usage("scenora-cli");
        return 2;
    }

    CLoopDispatcher loop;
    TerminalHost host(err, progressOnTerminal, o.threshold);
    CCutDetectionDoc doc(std::move(engine), &host, &loop);
    loop.attach(&doc.handOff());
    doc.setAutoStart(false);
    doc.setLivePreview(false); // no view shows the pending scene
    // Only the HTML index and a saved scene picture show scenes' pictures.
    doc.setKeepSceneImages(!o.html.empty() || o.saveScene.has_value());
    doc.setProcessingFps(o.fps); // 0: the movie's own rate

    std::ofstream stats;
    if (!o.stats.empty()) {
        stats.open(o.stats, std::ios::binary);
        if (!stats) {
            err << "scenora-cli: cannot write " << o.stats << ": " << std::strerror(errno) << '\n';
            return 1;
        }
        stats << "frame,time_ms,difference,threshold,cut\n";
        doc.setFrameObserver([&stats](const FrameRecord& r) {
            char line[96];
            std::snprintf(line, sizeof line, "%d,%d,%.3f,%.3f,%d\n", r.frame, r.timeMs,
                          r.exam.difference, r.exam.threshold, r.exam.cut ? 1 : 0);
            stats << line;
        });
    }

    if (!doc.OnOpenDocument(o.movie))
        return 1;
    if (o.interval) {
        // A new interval does not move the current frame: Restart begins at its first frame.
        doc.setInterval(o.interval->first, o.interval->second);
        doc.OnRestart();
    } else {
        doc.OnStart();
    }
    if (!doc.isRunning())
        return 1;
    loop.runUntil([&] {
        if (g_interrupted)
            doc.OnStop();
        return !doc.isRunning();
    });
    host.finishLine();
    if (host.failed)
        return 1;
    doc.setFrameObserver(nullptr);
    if (stats.is_open()) {
        stats.close();
        if (!stats) {
            err << "scenora-cli: cannot write " << o.stats << '\n';
            return 1;
        }
    }
    g_interrupted = 0; // Ctrl-C during detection only ended the run

    for (int frame : o.inserts) {
        if (!doc.insertScene(frame))
            return 1;
    }

    // The scene table.
    MovieSummary movie{o.movie,          doc.frameCount(), doc.fps(),
                       doc.durationMs(), doc.width(),      doc.height()};
    std::vector<SceneRow> rows;
    for (const SceneInfo& s : doc.scenes().infos(nullptr))
        rows.push_back(SceneRow{s.scene, s.frame, sceneLastFrame(s, doc.frameCount()), s.time,
                                sceneEndTime(s, doc.durationMs())});
    out << formatTable(o.format, movie, rows) << std::flush;

    // The scenes the exports use.
    std::map<int, POSITION> byNumber;
    for (POSITION pos : doc.scenes().positions()) {
        SceneInfo info;
        if (doc.scenes().info(pos, info))
            byNumber.emplace(info.scene, pos);
    }
    CPositionList edit;
    if (o.edit) {
        for (int n : *o.edit) {
            auto it = byNumber.find(n);
            if (it == byNumber.end()) {
                err << "scenora-cli: there is no scene " << n << '\n';
                return 1;
            }
            edit.push_back(it->second);
        }
    } else {
        edit = doc.scenes().positions();
    }
    const CPositionList* list = o.edit ? &edit : nullptr;

    doc.setSaveStreams(o.streams != StreamChoice::Audio, o.streams != StreamChoice::Video);
    if (o.streams == StreamChoice::Audio && !doc.hasAudio() &&
        (!o.saveClipsDir.empty() || o.saveScene || !o.makeMovie.empty() || o.withClips)) {
        err << "scenora-cli: the movie has no audio\n";
        return 1;
    }

    // Each export: its answer to the document's dialog, the call, and the files an interrupted
    // save may leave behind.
    auto exportStep = [&](const std::string& answer, const auto& call, const std::string& partial) {
        host.answer = answer;
        const bool ok = call();
        host.finishLine();
        if (!ok && g_interrupted) {
            std::error_code ec;
            if (!partial.empty())
                std::filesystem::remove(partial, ec);
            err << "scenora-cli: interrupted\n";
        }
        return ok && !host.failed;
    };

    if (!o.saveClipsDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.saveClipsDir, ec); // a folder dialog makes it too
    }
    if (!o.saveClipsDir.empty() && !exportStep(
                                       o.saveClipsDir, [&] { return doc.saveAllClips(list); }, ""))
        return 1;
    if (o.saveScene) {
        auto it = byNumber.find(o.saveScene->first);
        if (it == byNumber.end()) {
            err << "scenora-cli: there is no scene " << o.saveScene->first << '\n';
            return 1;
        }
        if (!exportStep(
                o.saveScene->second, [&] { return doc.saveScene(it->second); },
                o.saveScene->second))
            return 1;
    }
    if (!o.makeMovie.empty() && !exportStep(
                                    o.makeMovie, [&] { return doc.makeMovie(edit); }, o.makeMovie))
        return 1;
    if (!o.extractAudio.empty()) {
        if (!doc.hasAudio()) {
            err << "scenora-cli: the movie has no audio\n";
            return 1;
        }
        if (!exportStep(
                o.extractAudio, [&] { return doc.extractAudio(); }, o.extractAudio))
            return 1;
    }
    if (!o.html.empty() && !exportStep(
                               o.html, [&] { return doc.htmlIndex(list, o.withClips); }, ""))
        return 1;
    if (!o.editList.empty() && !exportStep(
                                   o.editList, [&] { return doc.saveEditList(edit); }, o.editList))
        return 1;
    return 0;
}

} // namespace cli
