#include "cli/CliRun.h"

#include "cli/CliOptions.h"
#include "cli/PngFile.h"
#include "detection/CutDetectionDoc.h"
#include "detection/DetectionHost.h"
#include "detection/Timeline.h"
#include "detection/UiHandOff.h"
#include "platform/avi/vfw.h"
#include "platform/codec_messages.h"
#include "platform/replacefile.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace cli {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_signal = 0; // the signal that asked to stop; 0 while none did

// Stores the number and nothing else, because few functions may be called inside a signal handler.
// The run loop, the save callback and the loops over pictures and movies read the flag and wind
// down by themselves.
void onSignal(int signal) {
    g_signal = signal;
}

// Follows the shell's convention for a process ended by a signal: SIGINT is 2 and gives 130. The
// value has a meaning only while g_signal is set.
int stoppedStatus() {
    return 128 + g_signal;
}

// Asks for the CPUs this process may run on, which can be fewer than the machine has.
// hardware_concurrency is the fallback and may return 0 when it cannot tell, so both ways are held
// at 1 or more.
int usableCpus() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
#endif
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

// Cuts the last extension: /v/trip.v2.mkv gives trip.v2. A leading dot is not taken as the start
// of an extension, so .mkv stays whole and does not leave an empty title.
std::string movieTitle(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Error lines name the file they concern; with several movies also the movie.
class Reporter {
public:
    Reporter(std::ostream& err, std::string movie, bool several)
        : m_err(err), m_movie(std::move(movie)), m_bSeveral(several) {}
    // An error about the movie itself names it once. One about another file gets the movie in
    // front when there are several, as in "scenora-cli: a.mp4: a.html: text".
    void operator()(const std::string& file, const std::string& text) const {
        m_err << "scenora-cli: ";
        if (m_bSeveral && file != m_movie)
            m_err << m_movie << ": ";
        m_err << file << ": " << text << '\n' << std::flush;
    }
    const std::string& movie() const { return m_movie; }

private:
    std::ostream& m_err;
    std::string m_movie;
    bool m_bSeveral;
};

// The terminal as the document's windows: status texts become a progress line, message boxes
// lines on stderr naming the file they concern, dialogs take their answers from the command line.
class TerminalHost : public IDetectionHost {
public:
    TerminalHost(std::ostream& err, const Reporter& report, bool progress, int threshold)
        : m_err(err), m_report(report), m_bProgress(progress), m_nThreshold(threshold) {}

    // Each dialog returns this. exports puts the target file here before it calls the document;
    // during detection it is empty.
    std::optional<std::string> answer;
    // Called when an error is shown, not when it is set, so the text can name a frame that failed
    // in the meantime.
    std::function<std::string()> context; // the file the document is working on
    bool failed = false;
    long expectedFrames = 0; // frames the run examines, for the time left

    void startProgress(const std::string& label) {
        m_label = label;
        m_started = std::chrono::steady_clock::now();
        m_lastShown = {};
    }
    // Recognises two status texts by their exact wording and reads the numbers back out of them.
    // If the document worded them differently, they would reach the last branch, which just ends
    // the progress line.
    void setMessageText(const std::string& text) override {
        if (!m_bProgress)
            return;
        long percent = -1, processed = 0;
        std::string line;
        const auto now = std::chrono::steady_clock::now();
        // A terminal line a tenth of a second at most; the first shows at once.
        const bool due = m_lastShown == std::chrono::steady_clock::time_point{} ||
                         now - m_lastShown >= std::chrono::milliseconds(100);
        if (std::sscanf(text.c_str(), "Detecting Cuts: %ld%% Complete, %ld Processed Frames",
                        &percent, &processed) == 2) {
            if (!due)
                return;
            const double seconds = std::chrono::duration<double>(now - m_started).count();
            const double fps = seconds > 0 ? processed / seconds : 0;
            char buf[200];
            if (fps > 0 && processed > 1) {
                // With 300 of 1000 frames done after 10 seconds the rate is 30; 700 / 30 + 0.5 is
                // cut to 23 and shows as 0:23. The lower limit of 0 keeps the time from going
                // negative when more frames come than expected.
                const long left =
                    static_cast<long>(std::max(0L, expectedFrames - processed) / fps + 0.5);
                std::snprintf(buf, sizeof buf, "%ld/%ld frames, %.0f fps, %ld:%02ld left",
                              processed, expectedFrames, fps, left / 60, left % 60);
            } else {
                std::snprintf(buf, sizeof buf, "%ld/%ld frames", processed, expectedFrames);
            }
            line = "detecting " + m_label + ": " + buf;
        } else if (std::sscanf(text.c_str(), "Saving AVI File: %ld%%", &percent) == 1) {
            // The final message gets through even within the tenth of a second, so the line ends
            // at 100%.
            if (!due && percent != 100)
                return;
            line = "saving " + m_label + ": " + std::to_string(percent) + "%";
        } else {
            finishLine();
            return;
        }
        m_lastShown = now;
        // The carriage return goes back to the start of the line, and the escape sequence clears
        // what a longer earlier text would leave behind. No newline follows here; finishLine adds
        // it before other output.
        m_err << '\r' << line << "\x1b[K" << std::flush;
        m_bLineOpen = true;
    }
    // Ends the progress line first so that the message gets a line of its own. The return value is
    // the same for a failure and a confirmation; a failure travels through failed, which detect
    // and exports read afterwards.
    int messageBox(const std::string& text, unsigned style) override {
        finishLine();
        // Confirmations are answered yes; everything else the document shows is a failure.
        if (style & detection_mb::MB_OKCANCEL)
            return detection_mb::IDOK;
        m_report(context ? context() : m_report.movie(), text);
        failed = true;
        return detection_mb::IDOK;
    }
    int getThreshold() override { return m_nThreshold; }
    // exports has no loop of its own while a file is being saved, so this is how a signal reaches
    // a save.
    bool pollSaveAbort() override { return g_signal != 0; }
    std::optional<std::string> saveFileDialog(const FileDialogRequest&) override { return answer; }
    std::optional<std::string> folderDialog(const std::string&) override { return answer; }
    std::optional<std::string> sceneSaveDialog(int, const std::string&) override { return answer; }
    void finishLine() {
        if (m_bLineOpen)
            m_err << '\n' << std::flush;
        m_bLineOpen = false;
    }

private:
    std::ostream& m_err;
    const Reporter& m_report;
    bool m_bProgress;
    int m_nThreshold;
    bool m_bLineOpen = false;
    std::string m_label;
    std::chrono::steady_clock::time_point m_started, m_lastShown;
};

// A name pattern in which '\x01' stands for one or more digits.
bool matchesDigits(const char* pattern, const char* name) {
    // Tries the shortest run of digits first and lengthens it while the rest does not fit. For the
    // pattern a, digits, 1.avi the name a121.avi fails after one digit (21.avi against 1.avi) and
    // fits after two. A name that is too short differs at its terminator, so neither string is
    // read past its end.
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '\x01') {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
        while (std::isdigit(static_cast<unsigned char>(*name))) {
            ++name;
            if (matchesDigits(pattern + 1, name))
                return true;
        }
        return false;
    }
    return *pattern == *name && matchesDigits(pattern + 1, name + 1);
}

// Compares device and inode instead of names, so a link or another spelling of the path is
// recognised too. A path that does not exist yet cannot be the movie and gives false.
bool sameFile(const fs::path& path, const struct stat& input) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == input.st_dev && st.st_ino == input.st_ino;
}

// The extension of a clip or picture template: ".png" or ".jpg" (the default).
std::string pictureExtension(const std::string& templ) {
    auto ends = [&](const char* ext) {
        const std::size_t n = std::strlen(ext);
        if (templ.size() < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(templ[templ.size() - n + i])) != ext[i])
                return false;
        return true;
    };
    if (ends(".png"))
        return ".png";
    return ".jpg";
}

// Also drops .avi, since clips add their own: --name clip.avi would otherwise give clip.avi.avi.
// One extension goes at most, and a template that is nothing but an extension is kept, so the name
// does not become empty.
std::string withoutPictureExtension(const std::string& templ) {
    const std::string lower = [&] {
        std::string l = templ;
        for (char& c : l)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l;
    }();
    for (const char* ext : {".png", ".jpg", ".jpeg", ".avi"})
        if (lower.size() > std::strlen(ext) &&
            lower.compare(lower.size() - std::strlen(ext), std::string::npos, ext) == 0)
            return templ.substr(0, templ.size() - std::strlen(ext));
    return templ;
}

// What one movie's run needs besides the options.
struct MovieContext {
    const CliOptions& options;
    std::string movie;
    bool several = false;
    bool progress = false;
};

// Serves one movie for one run: detect moves the engine into the document, so run cannot be
// repeated on the same object. What detect leaves in the fields, such as rate, interval and
// outcome, is what record and exports work from.
class MovieRun {
public:
    MovieRun(const MovieContext& c, std::unique_ptr<IMovieEngine> engine, std::ostream& out,
             std::ostream& err)
        : m_o(c.options), m_movie(c.movie), m_out(out), m_report(err, c.movie, c.several),
          m_host(err, m_report, c.progress, c.options.threshold), m_engine(std::move(engine)),
          m_bSeveral(c.several) {}

    int run();

private:
    std::string outputDir() const { return expandName(m_o.outputDir, movieTitle(m_movie)); }
    // Expands $MOVIE, then puts a relative name below the output folder: with --output-dir
    // out/$MOVIE and /v/trip.mp4, index.html becomes out/trip/index.html. An absolute name is
    // kept. Checks and exports both come through here, so they speak of the same path.
    fs::path resolve(const std::string& name) const {
        const fs::path p(expandName(name, movieTitle(m_movie)));
        return m_o.outputDir.empty() || p.is_absolute() ? p : fs::path(outputDir()) / p;
    }
    std::vector<fs::path> fixedOutputs() const;
    int refuseOverwritingTheMovie();
    int prepareFolders();
    bool checkFolder(const fs::path& file, const fs::path& folder);
    bool makeFolder(const fs::path& folder);
    int detect();
    MovieRecord record() const;
    int exports();
    bool writePictures(const CPositionList& scenes);
    int timeOf(int frame) const;
    double rate() const;

    const CliOptions& m_o;
    std::string m_movie;
    std::ostream& m_out;
    Reporter m_report;
    TerminalHost m_host;
    std::unique_ptr<IMovieEngine> m_engine;
    bool m_bSeveral;
    CLoopDispatcher m_loop;
    // Declared after m_host and m_loop, whose addresses it is given, so that it is destroyed
    // before them.
    std::unique_ptr<CCutDetectionDoc> m_doc;
    std::unique_ptr<platform::ReplacingFile> m_statsFile; // replaces --stats when complete
    std::ofstream m_stats;
    unsigned m_nRate = 0, m_nScale = 1;
    int m_nIntervalFirst = 0, m_nIntervalFrames = 0;
    std::vector<int> m_inserts;
    int m_nMinSceneLength = 0;
    bool m_bRan = false; // a run was started, so there is a record
    bool m_bComplete = true;
    int m_nStoppedAt = -1;
    std::string m_error;
};

double MovieRun::rate() const {
    return m_nScale ? static_cast<double>(m_nRate) / m_nScale : 0;
}

// Gives the last scene of an incomplete run its end. A frame past the movie, or one whose time
// cannot be read, gets the movie's duration, so the record can still be printed.
int MovieRun::timeOf(int frame) const {
    if (frame >= m_doc->frameCount())
        return m_doc->durationMs();
    try {
        return m_doc->engine().sampleToTime(frame);
    } catch (const CLibraryError&) {
        return m_doc->durationMs();
    }
}

// Finds out before the long run whether a file can be made where it is named. Creating a file
// takes both write and search permission on the folder. An empty folder comes from a bare name
// such as out.html and means the current one.
bool MovieRun::checkFolder(const fs::path& file, const fs::path& folderIn) {
    const fs::path folder = folderIn.empty() ? fs::path(".") : folderIn;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        m_report(file.string(), "the folder " + folder.string() + " does not exist");
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        m_report(file.string(),
                 "the folder " + folder.string() + " is not writable: " + std::strerror(errno));
        return false;
    }
    // makeFolder passes the folder as the file as well; without the second test each output folder
    // would be refused for being a folder.
    if (fs::is_directory(file, ec) && file != folder) {
        m_report(file.string(), "is a folder");
        return false;
    }
    return true;
}

bool MovieRun::makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        m_report(folder.string(), "cannot make the folder: " + ec.message());
        return false;
    }
    return checkFolder(folder, folder);
}

// The files written under names that do not depend on the scenes.
std::vector<fs::path> MovieRun::fixedOutputs() const {
    // Both the overwrite test and the folder test work from this list. An output with a fixed name
    // that is not added here would escape both.
    std::vector<fs::path> files;
    for (const std::string* name :
         {&m_o.makeMovie, &m_o.extractAudio, &m_o.html, &m_o.editList, &m_o.stats})
        if (!name->empty())
            files.push_back(resolve(*name));
    if (m_o.saveScene)
        files.push_back(resolve(m_o.saveScene->second));
    for (const std::string& name : m_o.timelines)
        files.push_back(resolve(name));
    return files;
}

// Refuses outputs that would overwrite the movie, before anything is read or written.
int MovieRun::refuseOverwritingTheMovie() {
    struct stat input {};
    // Without the movie's device and inode there is nothing to compare, so the tests are skipped
    // and opening the movie decides.
    const bool haveInput = ::stat(m_movie.c_str(), &input) == 0;
    const std::vector<fs::path> files = fixedOutputs();
    const std::string title = movieTitle(m_movie);
    const std::string inputName = fs::path(m_movie).filename().string();
    auto refuse = [&](const fs::path& file) {
        m_report(file.string(), "would overwrite the movie itself; choose another name");
        return 2;
    };
    if (haveInput) {
        for (const fs::path& f : files)
            if (sameFile(f, input))
                return refuse(f);
        // Names made per scene: a clip, picture or index image that could be the movie's name.
        const fs::path inputFolder = fs::path(m_movie).parent_path();
        // An output folder that does not exist yet gives false, which is right, as the movie
        // cannot lie in it.
        auto sameFolder = [&](const fs::path& folder) {
            struct stat a {
            }, b{};
            return ::stat((folder.empty() ? fs::path(".") : folder).c_str(), &a) == 0 &&
                   ::stat((inputFolder.empty() ? fs::path(".") : inputFolder).c_str(), &b) == 0 &&
                   a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        };
        const std::string base = expandName(withoutPictureExtension(m_o.nameTemplate), title);
        // The number of scenes is not known yet, so the scene number becomes the mark for any
        // digits. With scene$SCENE a movie named scene12.avi in the clips folder is refused even
        // if fewer than twelve scenes would be found. The inner loop ends because the mark itself
        // holds no variable.
        std::string digits = base;
        for (const char* var : {"${SCENE}", "$SCENE"})
            for (std::size_t at; (at = digits.find(var)) != std::string::npos;)
                digits.replace(at, std::strlen(var), "\x01");
        if (!m_o.saveClipsDir.empty() && sameFolder(resolve(m_o.saveClipsDir)) &&
            matchesDigits((digits + ".avi").c_str(), inputName.c_str()))
            return refuse(resolve(m_o.saveClipsDir) / inputName);
        // Pictures go straight to the output folder, or to the current one without --output-dir,
        // and carry a second number, as in scene3-1.jpg.
        if (m_o.images > 0 && sameFolder(resolve(".")) &&
            matchesDigits((digits + "-\x01" + pictureExtension(m_o.nameTemplate)).c_str(),
                          inputName.c_str()))
            return refuse(resolve(".") / inputName);
        if (!m_o.html.empty()) {
            const fs::path html = resolve(m_o.html);
            const std::string stem = html.filename().string();
            const std::string relBase = stem.find('.') != std::string::npos && stem.size() >= 4
                                            ? stem.substr(0, stem.size() - 4)
                                            : stem;
            if (sameFolder(html.parent_path()) &&
                (matchesDigits((relBase + "\x01.jpg").c_str(), inputName.c_str()) ||
                 (m_o.withClips &&
                  matchesDigits((relBase + "\x01.avi").c_str(), inputName.c_str()))))
                return refuse(html.parent_path() / inputName);
        }
    }
    return 0;
}

// Makes the output folders and checks that every file written can go where it is named.
int MovieRun::prepareFolders() {
    const std::vector<fs::path> files = fixedOutputs();
    // The output folder comes first because relative names lie in it. Only this folder and the one
    // for clips are made; the parent folder of a fixed name has to exist by now.
    if (!m_o.outputDir.empty() && !makeFolder(outputDir()))
        return 1;
    if (!m_o.saveClipsDir.empty() && !makeFolder(resolve(m_o.saveClipsDir)))
        return 1;
    for (const fs::path& f : files)
        if (!checkFolder(f, f.parent_path()))
            return 1;
    return 0;
}

// Opens the movie, turns times into frames, checks what depends on the movie, runs the detection
// and notes how it ended. A return before m_bRan is set means that no record is printed; after it,
// even a failed run has one. The result is 0, 1, 2 or the status of a signal.
int MovieRun::detect() {
    // Has to come before the engine is moved into the document, after which m_engine is empty.
    if (m_o.codec != "copy" && !m_engine->setVideoCodec(m_o.codec)) {
        m_report(m_movie, "unknown codec " + m_o.codec + " (see --help)");
        return 2;
    }
    m_host.context = [this] { return m_movie; };
    m_doc = std::make_unique<CCutDetectionDoc>(std::move(m_engine), &m_host, &m_loop);
    m_loop.attach(&m_doc->handOff());
    // The run is started by hand further down, once the interval, the guards and the statistics
    // are set up.
    m_doc->setAutoStart(false);
    m_doc->setLivePreview(false);     // no view shows the pending scene
    m_doc->setKeepSceneImages(false); // pictures written are decoded again from the movie
    m_doc->setProcessingFps(m_o.fps); // 0: the movie's own rate
    if (!m_doc->OnOpenDocument(m_movie))
        return 1;

    // Without a rate from the engine the average serves: 250 frames in 10000 ms give 250000/10000,
    // that is 25. The lower limit of 1 ms keeps the scale from being zero.
    if (!m_doc->engine().frameRate(m_nRate, m_nScale) || m_nScale == 0) {
        m_nRate = static_cast<unsigned>(m_doc->frameCount()) * 1000u;
        m_nScale = static_cast<unsigned>(std::max(m_doc->durationMs(), 1));
    }
    const long long frames = m_doc->frameCount();
    m_nIntervalFirst = 0;
    m_nIntervalFrames = static_cast<int>(frames);
    if (m_o.interval) {
        const long long first = frameAt(m_o.interval->first, rate());
        const long long length = std::max(1LL, framesIn(m_o.interval->second, rate()));
        // Both values are compared as long long before they are narrowed to int. With 100 frames,
        // a start of 90 allows a length of 10, whose last frame is 99, but not 11.
        if (first >= frames || first + length > frames) {
            m_report(m_movie, "the interval of frames " + std::to_string(first) + " to " +
                                  std::to_string(first + length - 1) +
                                  " lies outside the movie's frames 0 to " +
                                  std::to_string(frames - 1));
            return 2;
        }
        m_nIntervalFirst = static_cast<int>(first);
        m_nIntervalFrames = static_cast<int>(length);
    }
    // Frames are checked now but inserted after the run, so a wrong one is refused before any
    // waiting.
    for (const FrameOrTime& f : m_o.inserts) {
        const long long frame = frameAt(f, rate());
        if (frame >= frames) {
            m_report(m_movie, "cannot insert a scene at frame " + std::to_string(frame) +
                                  ": the movie's last frame is " + std::to_string(frames - 1));
            return 2;
        }
        m_inserts.push_back(static_cast<int>(frame));
    }
    if (m_o.minSceneLength)
        m_nMinSceneLength = static_cast<int>(framesIn(*m_o.minSceneLength, rate()));
    m_doc->setMinSceneLength(m_nMinSceneLength);
    m_doc->setExactCuts(m_o.exactCuts);
    m_doc->setCutGuards(m_o.guards);
    // Names the exports that --streams applies to. Asking them for audio alone makes no sense with
    // a silent movie, while the HTML index without clips or an edit list is still possible.
    const bool clipExports =
        !m_o.saveClipsDir.empty() || m_o.saveScene || !m_o.makeMovie.empty() || m_o.withClips;
    if (!m_doc->hasAudio() &&
        (!m_o.extractAudio.empty() || (m_o.streams == StreamChoice::Audio && clipExports))) {
        m_report(m_movie, "the movie has no sound track to write");
        return 1;
    }

    // Stands after the checks above, so a command they refuse leaves no new folders behind.
    if (const int s = prepareFolders())
        return s;
    if (!m_o.stats.empty()) {
        const fs::path stats = resolve(m_o.stats);
        m_statsFile = std::make_unique<platform::ReplacingFile>(
            stats.string(), ".tmp", platform::ReplacingFile::Devices::direct);
        // If there is no temporary file, nothing is opened below, and this error is the one that
        // strerror reports.
        errno = m_statsFile->error();
        if (!m_statsFile->path().empty())
            m_stats.open(m_statsFile->path(), std::ios::binary);
        if (!m_stats.is_open() || !m_stats) {
            m_report(stats.string(), std::string("cannot write: ") + std::strerror(errno));
            return 1;
        }
        // dropped_by names the guard that dropped the rule's cut, moved_to the frame an exact
        // cut moved to; each column is there only when its option is.
        const bool droppedColumn = m_o.guards || m_nMinSceneLength > 0;
        const bool movedColumn = m_o.exactCuts;
        m_stats << "frame,time_ms,difference,threshold,cut" << (droppedColumn ? ",dropped_by" : "")
                << (movedColumn ? ",moved_to" : "") << '\n';
        // Appends one row per record. The optional columns follow the same two flags as the
        // header; they are captured by value because the observer outlives this block. A column
        // without a value still writes its comma, so with both on, a frame whose cut was neither
        // dropped nor moved ends in two commas.
        m_doc->setFrameObserver([this, droppedColumn, movedColumn](const FrameRecord& r) {
            char line[160];
            int n = std::snprintf(line, sizeof line, "%d,%d,%.3f,%.3f,%d", r.frame, r.timeMs,
                                  r.exam.difference, r.exam.threshold, r.exam.cut ? 1 : 0);
            if (droppedColumn)
                n += std::snprintf(line + n, sizeof line - std::size_t(n), ",%s",
                                   r.droppedBy ? r.droppedBy : "");
            if (movedColumn)
                n += r.movedTo >= 0
                         ? std::snprintf(line + n, sizeof line - std::size_t(n), ",%d", r.movedTo)
                         : std::snprintf(line + n, sizeof line - std::size_t(n), ",");
            m_stats << line << '\n';
        });
    }

    if (g_signal)
        return stoppedStatus();
    const int step = m_doc->processingStep();
    // Rounded up, since the first frame counts too: 101 frames at step 5 are the frames 0, 5 and
    // so on to 100, which is 21.
    m_host.expectedFrames = (m_nIntervalFrames + step - 1) / step;
    m_host.startProgress(m_movie);
    m_host.context = [this] {
        const int failed = m_doc->lastRun().failedFrame;
        return failed >= 0 ? m_movie + ": frame " + std::to_string(failed) : m_movie;
    };
    if (m_o.interval) {
        // A new interval does not move the current frame: Restart begins at its first frame.
        m_doc->setInterval(m_nIntervalFirst, m_nIntervalFrames);
        m_doc->OnRestart();
    } else {
        m_doc->OnStart();
    }
    if (!m_doc->isRunning())
        return 1;
    m_bRan = true;
    // On a signal the condition asks the document to stop, but the wait goes on until the document
    // says it is no longer running, so its outcome can be read afterwards.
    m_loop.runUntil([&] {
        if (g_signal)
            m_doc->OnStop();
        return !m_doc->isRunning();
    });
    m_host.finishLine();
    m_doc->setFrameObserver(nullptr);
    m_host.context = [this] { return m_movie; };

    const RunOutcome& outcome = m_doc->lastRun();
    // All three conditions are needed: a run can end with an error code, where a negative one
    // means none, or with a failure that was told through a message box alone.
    m_bComplete = outcome.finished && outcome.errorCode < 0 && !m_host.failed;
    int status = 0;
    if (!m_bComplete) {
        // A failed frame ends its scene before it; a stop ends it with the frame examined last.
        m_nStoppedAt = outcome.failedFrame >= 0 ? outcome.failedFrame - 1 : outcome.lastFrame;
        if (outcome.errorCode >= 0)
            m_error = "frame " + std::to_string(outcome.failedFrame) + ": " +
                      m_doc->engine().message(outcome.errorCode);
        else if (g_signal)
            m_error = std::string("stopped by ") + strsignal(g_signal);
        else
            m_error = "the run ended early";
        status = 1;
    }
    // The signal's status replaces 1 and also applies when the run had just finished. run then
    // still prints the record but skips the exports, as the status is not 0.
    if (g_signal) {
        if (!m_bComplete)
            m_report(m_movie, "Stopped at frame " + std::to_string(outcome.lastFrame) + ".");
        status = stoppedStatus();
    }
    if (m_stats.is_open()) {
        m_stats.close();
        // Closing writes what is still buffered, so its result is tested before the commit. After
        // a stop or a failed frame the rows so far are committed too.
        if (!m_stats || m_statsFile->commit() != 0) {
            m_report(resolve(m_o.stats).string(), "cannot write the statistics");
            status = std::max(status, 1);
        }
    }
    // An incomplete run gets no inserted scenes, so its record shows what was found up to the
    // stop.
    if (m_bComplete && !g_signal) {
        m_host.context = [this] { return m_movie; };
        for (int frame : m_inserts)
            if (!m_doc->insertScene(frame))
                return 1;
    }
    return status;
}

// Needs the document that detect has opened. The scene list gives starts only, so an end is taken
// from the next scene: starts at frames 0 and 120 make the first scene 0 to 119, and it ends in
// time where the second begins.
MovieRecord MovieRun::record() const {
    MovieRecord m;
    m.path = m_movie;
    m.frames = m_doc->frameCount();
    m.rate = m_nRate;
    m.scale = m_nScale;
    m.durationMs = m_doc->durationMs();
    m.width = m_doc->width();
    m.height = m_doc->height();
    m.threshold = m_o.threshold;
    m.step = m_doc->processingStep();
    m.processingFps = m_doc->processingFps();
    m.intervalFirst = m_nIntervalFirst;
    m.intervalFrames = m_nIntervalFrames;
    m.minSceneLength = m_nMinSceneLength;
    m.complete = m_bComplete;
    m.stoppedAt = m_bComplete ? -1 : m_nStoppedAt;
    m.error = m_error;
    const std::vector<SceneInfo> infos = m_doc->scenes().infos(nullptr);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const SceneInfo& s = infos[i];
        SceneRow r{s.scene, s.frame, 0, s.time, 0};
        if (i + 1 < infos.size()) {
            r.lastFrame = infos[i + 1].frame - 1;
            r.endMs = infos[i + 1].time;
        } else if (m_bComplete) {
            r.lastFrame = m.frames - 1;
            r.endMs = m.durationMs;
        } else {
            // The stop can lie before the start of the last scene; the larger value keeps that
            // scene at one frame or more.
            r.lastFrame = std::max(s.frame, m_nStoppedAt);
            r.endMs = timeOf(r.lastFrame + 1);
        }
        m.rows.push_back(r);
    }
    return m;
}

// Stops at the first failure or signal and returns false for both; exports tells them apart by
// g_signal. Failures are reported here, because the engine is called directly and no message box
// is involved.
bool MovieRun::writePictures(const CPositionList& scenes) {
    const std::string base = withoutPictureExtension(m_o.nameTemplate);
    const std::string ext = pictureExtension(m_o.nameTemplate);
    const std::vector<SceneInfo> infos = m_doc->scenes().infos(&scenes);
    for (const SceneInfo& s : infos) {
        const int last = sceneLastFrame(s, m_doc->frameCount());
        for (int k = 0; k < m_o.images; ++k) {
            if (g_signal)
                return false;
            // The first picture shows the first frame and the last picture the last: frames 100 to
            // 199 with 3 pictures give 100, 100 + 99*1/2 = 149, and 199. One picture is a case
            // apart, as it would divide by zero. The product is formed in 64 bits so that it
            // cannot overflow. A scene with fewer frames than pictures repeats some.
            const int frame =
                m_o.images == 1
                    ? s.frame
                    : s.frame + static_cast<int>(static_cast<long long>(last - s.frame) * k /
                                                 (m_o.images - 1));
            const fs::path path = resolve(expandName(base, movieTitle(m_movie), s.scene) + "-" +
                                          std::to_string(k + 1) + ext);
            try {
                BITMAPINFOHEADER header{};
                const std::vector<std::uint8_t> bits = m_doc->engine().frameBits(frame, header);
                if (ext == ".png") {
                    if (const int e =
                            writePngFromBitmap(path.string(), header, bits.data(), bits.size())) {
                        m_report(path.string(), std::string("cannot write: ") + std::strerror(e));
                        return false;
                    }
                } else {
                    m_doc->engine().writeJpeg(header, bits.data(), path.string());
                }
            } catch (const CLibraryError& e) {
                m_report(path.string(),
                         "frame " + std::to_string(frame) + ": " + m_doc->engine().message(e.code));
                return false;
            }
        }
    }
    return true;
}

int MovieRun::exports() {
    std::map<int, POSITION> byNumber;
    for (POSITION pos : m_doc->scenes().positions()) {
        SceneInfo info;
        if (m_doc->scenes().info(pos, info))
            byNumber.emplace(info.scene, pos);
    }
    CPositionList edit;
    if (m_o.edit) {
        for (int n : *m_o.edit) {
            auto it = byNumber.find(n);
            if (it == byNumber.end()) {
                m_report(m_movie, "there is no scene " + std::to_string(n));
                return 1;
            }
            edit.push_back(it->second);
        }
    } else {
        edit = m_doc->scenes().positions();
    }
    const CPositionList* list = m_o.edit ? &edit : nullptr;
    m_doc->setSaveStreams(m_o.streams != StreamChoice::Audio, m_o.streams != StreamChoice::Video);

    // Each export: the file it writes (its dialog's answer) and the call. A stop request ends
    // the export; the file it was writing keeps its older contents.
    auto step = [&](const std::string& file, const auto& call) {
        m_host.answer = file;
        m_host.context = [file] { return file; };
        m_host.startProgress(file);
        m_host.failed = false;
        AVIClearSaveNote();
        const bool ok = call();
        m_host.finishLine();
        // A clip that could not be cut where asked says so.
        if (ok && *AVISaveNote())
            m_report(file, AVISaveNote());
        if (g_signal) {
            m_report(file, "interrupted; nothing more is written");
            return stoppedStatus();
        }
        return ok && !m_host.failed ? 0 : 1;
    };

    if (!m_o.saveClipsDir.empty()) {
        const fs::path folder = resolve(m_o.saveClipsDir);
        const std::string base = withoutPictureExtension(m_o.nameTemplate);
        for (POSITION pos : edit) {
            SceneInfo info;
            if (!m_doc->scenes().info(pos, info))
                continue;
            const fs::path clip = folder / (expandName(base, movieTitle(m_movie), info.scene) +
                                            AVISaveExtension(m_movie.c_str()));
            if (const int s = step(clip.string(), [&] { return m_doc->saveScene(pos); }))
                return s;
        }
    }
    if (m_o.images > 0 && !writePictures(edit))
        return g_signal ? stoppedStatus() : 1;
    if (m_o.saveScene) {
        auto it = byNumber.find(m_o.saveScene->first);
        if (it == byNumber.end()) {
            m_report(m_movie, "there is no scene " + std::to_string(m_o.saveScene->first));
            return 1;
        }
        if (const int s = step(resolve(m_o.saveScene->second).string(),
                               [&] { return m_doc->saveScene(it->second); }))
            return s;
    }
    if (!m_o.makeMovie.empty())
        if (const int s =
                step(resolve(m_o.makeMovie).string(), [&] { return m_doc->makeMovie(edit); }))
            return s;
    if (!m_o.extractAudio.empty())
        if (const int s =
                step(resolve(m_o.extractAudio).string(), [&] { return m_doc->extractAudio(); }))
            return s;
    if (!m_o.html.empty())
        if (const int s = step(resolve(m_o.html).string(),
                               [&] { return m_doc->htmlIndex(list, m_o.withClips); }))
            return s;
    if (!m_o.editList.empty())
        if (const int s =
                step(resolve(m_o.editList).string(), [&] { return m_doc->saveEditList(edit); }))
            return s;
    for (const std::string& name : m_o.timelines) {
        const std::string file = resolve(name).string();
        if (const int s = step(file, [&] {
                return m_doc->saveTimeline(&edit, file, *timeline::formatForPath(file));
            }))
            return s;
    }
    return 0;
}

// The overwrite test comes before the movie is opened. An incomplete run still prints its record,
// marked as such, but writes no exports, because they would be made from a partial scene list.
int MovieRun::run() {
    if (const int s = refuseOverwritingTheMovie())
        return s;
    int status = detect();
    if (!m_bRan)
        return status; // nothing was examined: there is no record
    m_out << formatRecord(m_o.format, record()) << std::flush;
    if (!m_out) {
        m_report("standard output", std::string("cannot write: ") + std::strerror(errno));
        status = std::max(status, 1);
    }
    if (status != 0 || !m_bComplete)
        return status;
    return exports();
}

// Skips blank lines and removes a trailing carriage return, so a list with Windows line ends
// works. ok turns false when the file cannot be opened; an empty list counts as read, and the
// caller tests for it.
std::vector<std::string> readMovieList(const std::string& from, std::ostream& err, bool& ok) {
    std::vector<std::string> movies;
    std::ifstream file;
    std::istream* in = &std::cin;
    if (from != "-") {
        file.open(from);
        if (!file) {
            err << "scenora-cli: " << from
                << ": cannot read the list of movies: " << std::strerror(errno) << '\n';
            ok = false;
            return movies;
        }
        in = &file;
    }
    for (std::string line; std::getline(*in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            movies.push_back(line);
    }
    ok = true;
    return movies;
}

// A file in TMPDIR that no name refers to: it goes when it is closed.
std::FILE* unnamedFile() {
    const auto path = platform::createTempFile(nullptr, "scenora-record-", ".tmp");
    if (!path)
        return nullptr;
    std::FILE* f = std::fopen(path->c_str(), "w+b");
    // On POSIX systems the data stays until the last descriptor is closed, so parent and child can
    // use the file although nothing is left to clean up after a crash. The name goes even when
    // fopen failed.
    std::remove(path->c_str());
    return f;
}

// One movie's run. A failure that nothing below caught still ends in a line naming the movie
// and a failed status, never in an abort of the whole tool.
int runMovie(const MovieContext& context, const EngineFactory& engines, std::ostream& out,
             std::ostream& err) {
    std::string what;
    try {
        return MovieRun(context, engines(), out, err).run();
    } catch (const CLibraryError& e) {
        // The engine that threw was destroyed with its MovieRun, so a new one is made to look up
        // the text.
        what = engines()->message(e.code);
    } catch (const std::bad_alloc&) {
        what = "not enough memory";
    } catch (const std::exception& e) {
        what = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        what = "unexpected failure";
    }
    err << "scenora-cli: " << context.movie << ": " << what << '\n' << std::flush;
    return 1;
}

// Several movies at once: one child process a movie, its record kept in an unnamed file and
// printed in the order the movies were given.
int runInChildren(const CliOptions& o, const std::vector<std::string>& movies, int jobs,
                  const EngineFactory& engines, std::ostream& out, std::ostream& err) {
    // One entry per movie, at the movie's index. When no process could be started, pid stays -1
    // and done is set at once.
    struct Child {
        pid_t pid = -1;
        std::FILE* record = nullptr;
        bool done = false;
        int status = 0;
    };
    std::vector<Child> children(movies.size());
    std::size_t next = 0, printed = 0;
    int running = 0, worst = 0;
    int forwarded = 0;
    auto printReady = [&] {
        // Stops at the first movie that is still running, so finished records behind it wait. The
        // rewind is needed because parent and child share the file position, which the child's
        // writing has moved to the end.
        while (printed < next && children[printed].done) {
            Child& c = children[printed++];
            if (c.record) {
                std::rewind(c.record);
                char buf[8192];
                std::size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, c.record)) > 0)
                    out.write(buf, static_cast<std::streamsize>(n));
                std::fclose(c.record);
                c.record = nullptr;
            }
            out.flush();
            if (!out) {
                err << "scenora-cli: standard output: cannot write: " << std::strerror(errno)
                    << '\n';
                worst = std::max(worst, 1);
            }
        }
    };
    for (;;) {
        // Records wait for the movies before them; a bounded lead keeps few of them open.
        const std::size_t lead = std::max<std::size_t>(64, static_cast<std::size_t>(jobs) * 4);
        // The last test limits how far ahead movies are started: with 4 jobs the lead is 64, so
        // while movie 0 runs, nothing past index 63 begins.
        while (!g_signal && running < jobs && next < movies.size() && next < printed + lead) {
            Child& c = children[next];
            c.record = unnamedFile();
            // Text still buffered at the fork would exist in both processes and could be printed
            // twice.
            out.flush();
            err.flush();
            const pid_t pid = c.record ? fork() : -1;
            if (pid == 0) {
                // The child collects its record in memory and hands it over in the file at the
                // end, while its errors go to stderr directly. It shows no progress line, as
                // several children would write over one another.
                std::ostringstream record;
                const MovieContext context{o, movies[next], true, false};
                int status = runMovie(context, engines, record, err);
                const std::string text = record.str();
                // _exit runs no exit handlers and flushes no stdio buffers, so nothing inherited
                // from the parent is written again, and the record needs its own fflush. A short
                // write raises the status.
                if (std::fwrite(text.data(), 1, text.size(), c.record) != text.size() ||
                    std::fflush(c.record) != 0)
                    status = std::max(status, 1);
                err.flush();
                _exit(status);
            }
            // Covers both a fork that failed and a record file that could not be made, for which
            // no fork is tried. Setting done lets printReady step past the movie.
            if (pid < 0) {
                err << "scenora-cli: " << movies[next] << ": cannot start: " << std::strerror(errno)
                    << '\n';
                c.done = true;
                c.status = 1;
                worst = std::max(worst, 1);
            } else {
                c.pid = pid;
                ++running;
            }
            ++next;
        }
        printReady();
        if (running == 0)
            break;
        // Passes a signal on once, for when it was sent to the parent alone. Ctrl-C in a terminal
        // reaches the children as well, and the second delivery just sets their flag again. A
        // different signal that comes later is passed on too.
        if (g_signal && forwarded != g_signal) {
            forwarded = g_signal;
            for (Child& c : children)
                if (c.pid > 0 && !c.done)
                    kill(c.pid, forwarded);
        }
        int raw = 0;
        // Polls instead of blocking: the handlers use SA_RESTART, so a blocking wait would resume
        // after a signal and the loop could not pass it on.
        const pid_t pid = waitpid(-1, &raw, WNOHANG);
        if (pid <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (Child& c : children)
            if (c.pid == pid) {
                c.done = true;
                // A child killed by a signal counts as 128 plus its number, such as 137 for
                // SIGKILL, on the same scale as stoppedStatus.
                c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                worst = std::max(worst, c.status);
                --running;
            }
    }
    for (std::size_t i = next; i < movies.size(); ++i)
        err << "scenora-cli: " << movies[i] << ": not examined: stopped by " << strsignal(g_signal)
            << '\n';
    if (g_signal)
        worst = std::max(worst, stoppedStatus());
    return worst;
}

} // namespace

// SA_RESTART makes interrupted reads and writes continue rather than fail with EINTR; the stop is
// noticed through the flag. Forked children inherit the handlers.
void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &sa, nullptr);
}

// Returns the exit status of the process. The list file is read before the names are checked,
// because whether they need $MOVIE depends on the number of movies. Wrong usage ends in 2 before
// any movie is opened.
int runCli(const std::vector<std::string>& args, const EngineFactory& engines, std::ostream& out,
           std::ostream& err, bool progressOnTerminal) {
    const ParseResult parsed = parseArguments(args);
    if (parsed.help) {
        out << helpText("scenora-cli") << std::flush;
        return out ? 0 : 1;
    }
    if (parsed.version) {
        out << versionText() << std::flush;
        return out ? 0 : 1;
    }
    if (!parsed.options) {
        err << "scenora-cli: " << parsed.error << '\n' << usage("scenora-cli");
        return 2;
    }
    const CliOptions& o = *parsed.options;
    g_signal = 0;
    platform::setCodecMessages(o.verbose);

    std::vector<std::string> movies = o.movies;
    if (!o.from.empty()) {
        bool ok = false;
        const std::vector<std::string> listed = readMovieList(o.from, err, ok);
        if (!ok)
            return 1;
        movies.insert(movies.end(), listed.begin(), listed.end());
    }
    if (movies.empty()) {
        err << "scenora-cli: no movie given\n" << usage("scenora-cli");
        return 2;
    }
    const bool several = movies.size() > 1;
    if (several) {
        // Each movie writes its own files: a fixed name would be overwritten movie after movie.
        auto perMovie = [](const std::string& name) { return expandName(name, "\x01") != name; };
        // perMovie expands a name with an unlikely title and looks for a change, so $MOVIE.html
        // passes and index.html does not.
        const bool dirPerMovie = perMovie(o.outputDir);
        std::vector<std::pair<const char*, std::string>> named = {
            {"--make-movie", o.makeMovie},
            {"--extract-audio", o.extractAudio},
            {"--html", o.html},
            {"--edit-list", o.editList},
            {"--stats", o.stats},
            {"--save-scene", o.saveScene ? o.saveScene->second : ""}};
        for (const std::string& name : o.timelines)
            named.emplace_back("--timeline", name);
        // An empty name is an option that was not given. $MOVIE in the output folder helps
        // relative names only, since resolve leaves an absolute one where it is.
        for (const auto& [option, name] : named)
            if (!name.empty() && !perMovie(name) &&
                !(dirPerMovie && fs::path(name).is_relative())) {
                err << "scenora-cli: with several movies, " << option
                    << " needs $MOVIE in its file name (or in --output-dir)\n";
                return 2;
            }
        // Clips differ by movie through their own name or through their folder. The result matters
        // only when clips are asked for, which the test below adds.
        const bool clipsPerMovie =
            perMovie(o.nameTemplate) ||
            (o.saveClipsDir.empty() ? dirPerMovie
                                    : perMovie(o.saveClipsDir) ||
                                          (dirPerMovie && fs::path(o.saveClipsDir).is_relative()));
        const bool picturesPerMovie = perMovie(o.nameTemplate) || dirPerMovie;
        if ((!o.saveClipsDir.empty() && !clipsPerMovie) || (o.images > 0 && !picturesPerMovie)) {
            err << "scenora-cli: with several movies, clips and pictures need $MOVIE in --name, "
                   "--save-clips or --output-dir\n";
            return 2;
        }
    }
    // Printed before any movie runs, so the records need no header of their own, whether they come
    // from this process or from children.
    if (o.format == OutputFormat::Csv) {
        out << csvHeader() << std::flush;
        if (!out) {
            err << "scenora-cli: standard output: cannot write: " << std::strerror(errno) << '\n';
            return 1;
        }
    }

    const int cores = usableCpus();
    // A quarter of the cores by default: 16 give 4 jobs and 2 give 1. The number of movies is a
    // limit too, so a single movie stays in this process, where it can show progress.
    int jobs = o.jobs > 0 ? std::min(o.jobs, cores) : std::max(1, cores / 4);
    jobs = std::min<int>(jobs, static_cast<int>(movies.size()));
    if (jobs > 1)
        return runInChildren(o, movies, jobs, engines, out, err);

    int worst = 0;
    std::size_t i = 0;
    for (; i < movies.size() && !g_signal; ++i) {
        if (several && i > 0 && o.format == OutputFormat::Text)
            out << '\n';
        const MovieContext context{o, movies[i], several, progressOnTerminal && !o.quiet};
        worst = std::max(worst, runMovie(context, engines, out, err));
    }
    // Goes on from the i where the loop above stopped. Movies are left over only after a signal,
    // so strsignal has a number to name.
    for (; i < movies.size(); ++i)
        err << "scenora-cli: " << movies[i] << ": not examined: stopped by " << strsignal(g_signal)
            << '\n';
    if (g_signal)
        worst = std::max(worst, stoppedStatus());
    return worst;
}

} // namespace cli
