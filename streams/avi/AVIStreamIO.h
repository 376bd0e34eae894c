// Opening, saving and closing AVI files as simple streams or as a whole composite (a movie).
#pragma once

#include "platform/avi/vfw.h"
#include "streams/avi/AVIStreamHandles.h"
#include "streams/avi/SaveOptions.h"
#include "streams/avi/SaveOptionsDialog.h"
#include "streams/model/StreamIO.h"

#include <memory>
#include <string>

namespace Quadrel {

// True when name has a "." and the text from its last "." on is ".avi" in any letter case.
bool hasAviExtension(const std::string& name);
// True for the names of every movie the AVI layer reads (".avi", ".mp4", ".mkv" … AVIIsMovieName).
bool hasMovieExtension(const std::string& name);

class AVISimpleMStreamIO : public virtual SimpleMStreamIO {
public:
    ~AVISimpleMStreamIO() override;

    void save(const std::string& name, MediaObject& stream) override;
    void close(MediaStream* stream) override;
    std::unique_ptr<SimpleMStream> streamFromHandle(SimpleMStreamHandle* handle) override;
    std::unique_ptr<SimpleMStreamHandle> openHandle(const std::string& name) override;
    void closeHandle(SimpleMStreamHandle* handle) override;
    void saveHandle(const std::string& name, SimpleMStreamHandle& handle) override;

    // Options used by every save instead of the handle's own; borrowed, null clears.
    virtual void setSaveOptions(AVICOMPRESSOPTIONS* options) = 0;
    AVICOMPRESSOPTIONS* saveOptions() const { return m_saveOptions; }
    // A new empty stream whose content arrives by edits; give it back to close.
    virtual std::unique_ptr<SimpleMStream> newStream(DWORD rate, DWORD scale,
                                                     const AVICOMPRESSOPTIONS& options) = 0;

    // Told the percentage done during saves; a non-zero answer stops the save.
    void setProgressCallback(AVISAVECALLBACK callback) { m_progressCallback = std::move(callback); }
    const AVISAVECALLBACK& progressCallback() const { return m_progressCallback; }

protected:
    AVISimpleMStreamIO(AVICOMPRESSOPTIONS* options, AVISAVECALLBACK callback);
    // A handle on stream streamIndex of file (file reference handed over on success).
    virtual std::unique_ptr<AVISimpleMStreamHandle> newHandle(PAVIFILE file) = 0;

    AVISAVECALLBACK m_progressCallback;
    AVICOMPRESSOPTIONS* m_saveOptions; // borrowed
};

class AVIVideoStreamIO : public AVISimpleMStreamIO, public VideoStreamIO {
public:
    // options (borrowed) must be "vids" (40).
    AVIVideoStreamIO(ulong streamIndex = 0, AVICOMPRESSOPTIONS* options = nullptr,
                     AVISAVECALLBACK callback = {});
    void setSaveOptions(AVICOMPRESSOPTIONS* options) override;
    std::unique_ptr<SimpleMStream> newStream(DWORD rate, DWORD scale,
                                             const AVICOMPRESSOPTIONS& options) override;

protected:
    std::unique_ptr<AVISimpleMStreamHandle> newHandle(PAVIFILE file) override;
};

class AVIAudioStreamIO : public AVISimpleMStreamIO, public AudioStreamIO {
public:
    AVIAudioStreamIO(ulong samplesPerFrame, ulong streamIndex = 0,
                     AVICOMPRESSOPTIONS* options = nullptr, AVISAVECALLBACK callback = {});
    // options must be "auds" (40).
    void setSaveOptions(AVICOMPRESSOPTIONS* options) override;
    std::unique_ptr<SimpleMStream> newStream(DWORD rate, DWORD scale,
                                             const AVICOMPRESSOPTIONS& options) override;

protected:
    std::unique_ptr<AVISimpleMStreamHandle> newHandle(PAVIFILE file) override;
};

class AVICompositeMStreamIO : public CompositeMStreamIO {
public:
    // options: one record per member of the composites saved (borrowed), or null.
    AVICompositeMStreamIO(ulong audioSamplesPerFrame, SaveOptionsList* options = nullptr,
                          AVISAVECALLBACK callback = {});
    ~AVICompositeMStreamIO() override;

    void save(const std::string& name, MediaObject& composite) override;
    void close(MediaStream* composite) override;
    std::unique_ptr<CompositeMStream> open(const std::string& name) override;
    SimpleMStreamIO& videoIO() override { return m_videoIO; }
    SimpleMStreamIO& audioIO() override { return m_audioIO; }
    AVIVideoStreamIO& aviVideoIO() { return m_videoIO; }
    AVIAudioStreamIO& aviAudioIO() { return m_audioIO; }
    void writeFile(const std::string& name, CompositeMStream& composite) override;
    void readFile(const std::string& name, CompositeMStream& composite) override;

    // Stored without test; a list whose size differs from the composite saved is refused (40).
    void setSaveOptions(SaveOptionsList* options) { m_saveOptions = options; }
    SaveOptionsList* saveOptions() const { return m_saveOptions; }
    // Used by writeFile and save; the member I/Os keep callbacks of their own.
    void setProgressCallback(AVISAVECALLBACK callback) { m_progressCallback = std::move(callback); }
    const AVISAVECALLBACK& progressCallback() const { return m_progressCallback; }

    // Lets the user pick options for every member, starting from the members' own. Null for
    // an empty composite (no dialog) or when the dialog is cancelled; the caller owns the list.
    std::unique_ptr<SaveOptionsList> chooseSaveOptions(SaveOptionsDialog& dialog,
                                                       const CompositeMStream& composite);

private:
    AVISAVECALLBACK m_progressCallback;
    SaveOptionsList* m_saveOptions; // borrowed
    AVIVideoStreamIO m_videoIO;
    AVIAudioStreamIO m_audioIO;
};

} // namespace Quadrel
