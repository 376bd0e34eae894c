#include "streams/avi/AVIStreamIO.h"

#include "media/allocate.h"
#include "media/exceptionCode.h"
#include "platform/avi/avi_ref.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Quadrel {

namespace {

enum class OpenFor { Handle, Composite };

// Opens name for reading, refusing writers meanwhile; the caller owns the reference.
PAVIFILE openForReading(const std::string& name, OpenFor purpose) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpen(&file, name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    // A success code with a null file matches none of the tests below either, so it ends in
    // unexpectedStreamHandleError.
    if (hr == AVIERR_OK && file != nullptr) {
        return file;
    }
    if (hr == REGDB_E_CLASSNOTREG || hr == AVIERR_BADFORMAT) {
        throw invalidFileFormat;
    }
    if (hr == AVIERR_MEMORY) {
        throw notEnoughMemory;
    }
    if (hr == AVIERR_FILEREAD) {
        // The same read failure is reported as diskReadError when a single handle is opened and as
        // diskOpenError when a whole composite is.
        throw purpose == OpenFor::Handle ? diskReadError : diskOpenError;
    }
    if (hr == AVIERR_FILEOPEN) {
        throw diskOpenError;
    }
    throw unexpectedStreamHandleError;
}

AVISimpleMStreamHandle* aviHandle(SimpleMStreamHandle* handle) {
    // dynamic_cast gives null for a null argument as well as for a handle of another class, so
    // both cases raise invalidHandle here.
    auto* avi = dynamic_cast<AVISimpleMStreamHandle*>(handle);
    if (avi == nullptr) {
        throw invalidHandle;
    }
    return avi;
}

// Closes stream with the member I/O of its type; used to undo and to empty composites.
void closeMember(AVICompositeMStreamIO& io, std::unique_ptr<SimpleMStream> stream) {
    // A member without a handle goes to the video I/O. That is harmless, because close looks at
    // the media type only when there is a handle to close.
    SimpleMStreamIO& member =
        stream->handle() != nullptr && stream->handle()->mediaType() == SimpleMStreamHandle::AUDIO
            ? io.audioIO()
            : io.videoIO();
    member.close(stream.get());
    // Given up only after close has returned, because close deletes the stream itself. If close
    // throws before that, the unique_ptr still owns the stream and frees it.
    stream.release();
}

// Whether streams may be saved under name: as AVI, or in the container of the movies they come
// from (AVISaveV picks the writer by the name; an AVI movie does not become an MP4 by its name).
bool savableAs(const std::string& name, const std::vector<PAVISTREAM>& streams) {
    if (hasAviExtension(name)) {
        return true;
    }
    if (!hasMovieExtension(name) || streams.empty()) {
        return false;
    }
    for (PAVISTREAM s : streams) {
        AVISTREAMORIGIN origin{};
        if (AVIStreamOrigin(s, &origin) != AVIERR_OK ||
            std::strcmp(origin.szContainer, "avi") == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool hasAviExtension(const std::string& name) {
    std::string::size_type dot = name.rfind('.');
    // Counts the characters from the last dot on: "clip.avi" has size 8 and its dot at 4, which
    // leaves 4. "clip.avi.bak" also leaves 4, but then fails the letter comparison below.
    if (dot == std::string::npos || name.size() - dot != 4) {
        return false;
    }
    const char* want = ".avi";
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast matters for names with bytes above 127: std::tolower is undefined for negative
        // values other than EOF, and plain char may be signed.
        if (std::tolower(static_cast<unsigned char>(name[dot + i])) != want[i]) {
            return false;
        }
    }
    return true;
}

bool hasMovieExtension(const std::string& name) {
    return AVIIsMovieName(name.c_str());
}

// ---- AVISimpleMStreamIO --------------------------------------------------------------------

AVISimpleMStreamIO::AVISimpleMStreamIO(AVICOMPRESSOPTIONS* options, AVISAVECALLBACK callback)
    : m_progressCallback(std::move(callback)), m_saveOptions(options) {
    // The AVI library counts these calls, so each I/O object keeps it initialised for its own
    // lifetime and the destructor must make the matching AVIFileExit.
    AVIFileInit();
}

AVISimpleMStreamIO::~AVISimpleMStreamIO() {
    AVIFileExit();
}

std::unique_ptr<SimpleMStreamHandle> AVISimpleMStreamIO::openHandle(const std::string& name) {
    if (!hasMovieExtension(name)) {
        throw invalidFileExtension;
    }
    AviFileRef file(openForReading(name, OpenFor::Handle));
    std::unique_ptr<SimpleMStreamHandle> handle = newHandle(file.get());
    file.detach(); // the handle's now
    return handle;
}

std::unique_ptr<SimpleMStream> AVISimpleMStreamIO::streamFromHandle(SimpleMStreamHandle* handle) {
    if (handle == nullptr) {
        throw nullPointer;
    }
    // A handle must be of the AVI container and of this object's media type, so a video I/O
    // refuses an audio handle before any stream is built on it.
    if (handle->containerKind() != SimpleMStreamHandle::AVI_CONTAINER ||
        handle->mediaType() != mediaType()) {
        throw invalidHandle;
    }
    return newStreamOn(handle);
}

// Null is accepted and ignored. The tests and the cast all throw before the file is released, so a
// refused handle is left intact and still belongs to the caller.
void AVISimpleMStreamIO::closeHandle(SimpleMStreamHandle* handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle->mediaType() != mediaType() ||
        handle->containerKind() != SimpleMStreamHandle::AVI_CONTAINER) {
        throw invalidHandle;
    }
    aviHandle(handle)->releaseFile();
    delete handle;
}

void AVISimpleMStreamIO::close(MediaStream* stream) {
    if (stream == nullptr) {
        return;
    }
    // Must come before the cast below, which is unchecked and valid only for a stream that is not
    // a composite.
    if (stream->isComposite()) {
        throw notASimpleStream;
    }
    auto* simple = static_cast<SimpleMStream*>(stream);
    if (simple->handle() != nullptr) {
        closeHandle(simple->handle());
        // Cleared before the delete so that the stream does not go into its destructor pointing at
        // a handle that no longer exists. If closeHandle throws, neither this nor the delete is
        // reached.
        simple->setHandle(nullptr);
    }
    delete simple;
}

void AVISimpleMStreamIO::saveHandle(const std::string& name, SimpleMStreamHandle& handle) {
    if (handle.mediaType() != mediaType()) {
        throw invalidHandle;
    }
    if (handle.containerKind() != SimpleMStreamHandle::AVI_CONTAINER) {
        throw invalidHandle;
    }
    AVISimpleMStreamHandle* avi = aviHandle(&handle);
    PAVISTREAM stream = avi->editStream();
    if (!savableAs(name, {stream})) {
        throw invalidFileExtension;
    }
    AVICOMPRESSOPTIONS* options = m_saveOptions != nullptr
                                      ? m_saveOptions
                                      : const_cast<SaveOptions&>(avi->saveOptions()).get();
    HRESULT hr = AVISaveV(name.c_str(), nullptr, m_progressCallback, 1, &stream, &options);
    if (hr == AVIERR_OK) {
        return;
    }
    if (hr == AVIERR_USERABORT) {
        // The save wrote to a private file that it has removed: the target is untouched.
        throw userAborted;
    }
    throw diskWriteError;
}

// Writes the stream to name and then moves it onto that file. The old handle is closed only after
// the write succeeded, so a failed or aborted save leaves the stream as it was. Afterwards the
// stream has a different handle, and pointers to the old one are dangling.
void AVISimpleMStreamIO::save(const std::string& name, MediaObject& object) {
    if (!object.isStream()) {
        throw notAMediaStream;
    }
    auto& stream = static_cast<MediaStream&>(object);
    if (stream.isComposite()) {
        throw notASimpleStream;
    }
    auto& simple = static_cast<SimpleMStream&>(stream);
    if (simple.handle() == nullptr) {
        throw invalidHandle;
    }
    saveHandle(name, *simple.handle());
    closeHandle(simple.handle());
    // From here until the reopened handle is set the stream has none. If openHandle throws, it
    // stays that way and can still be given to close.
    simple.setHandle(nullptr);
    std::unique_ptr<SimpleMStreamHandle> reopened = openHandle(name);
    simple.setHandle(reopened.get());
    reopened.release();
}

// ---- AVIVideoStreamIO / AVIAudioStreamIO ---------------------------------------------------

namespace {

// Passes null through, meaning no override, and otherwise insists on a video record. Being an
// expression, the check can run in the constructor's initialiser list, before the base constructor
// calls AVIFileInit.
AVICOMPRESSOPTIONS* checkedVideoOptions(AVICOMPRESSOPTIONS* options) {
    if (options != nullptr && options->fccType != streamtypeVIDEO) {
        throw invalidSaveOptions;
    }
    return options;
}

} // namespace

AVIVideoStreamIO::AVIVideoStreamIO(ulong streamIndex, AVICOMPRESSOPTIONS* options,
                                   AVISAVECALLBACK callback)
    : SimpleMStreamIO(streamIndex),
      AVISimpleMStreamIO(checkedVideoOptions(options), std::move(callback)) {}

void AVIVideoStreamIO::setSaveOptions(AVICOMPRESSOPTIONS* options) {
    // The check throws before the assignment, so a refused record leaves the earlier options in
    // force.
    m_saveOptions = checkedVideoOptions(options);
}

std::unique_ptr<AVISimpleMStreamHandle> AVIVideoStreamIO::newHandle(PAVIFILE file) {
    return makeOwned<AVIVideoStreamHandle>(file, static_cast<LONG>(m_streamIndex));
}

std::unique_ptr<SimpleMStream> AVIVideoStreamIO::newStream(DWORD rate, DWORD scale,
                                                           const AVICOMPRESSOPTIONS& options) {
    std::unique_ptr<SimpleMStreamHandle> handle =
        makeOwned<AVIVideoStreamHandle>(rate, scale, options);
    return wrapNewHandle(std::move(handle));
}

AVIAudioStreamIO::AVIAudioStreamIO(ulong samplesPerFrame, ulong streamIndex,
                                   AVICOMPRESSOPTIONS* options, AVISAVECALLBACK callback)
    : SimpleMStreamIO(streamIndex), AVISimpleMStreamIO(options, std::move(callback)),
      AudioStreamIO(samplesPerFrame) {}

void AVIAudioStreamIO::setSaveOptions(AVICOMPRESSOPTIONS* options) {
    if (options != nullptr && options->fccType != streamtypeAUDIO) {
        throw invalidSaveOptions;
    }
    m_saveOptions = options;
}

std::unique_ptr<AVISimpleMStreamHandle> AVIAudioStreamIO::newHandle(PAVIFILE file) {
    return makeOwned<AVIAudioStreamHandle>(m_samplesPerFrame, file,
                                           static_cast<LONG>(m_streamIndex));
}

std::unique_ptr<SimpleMStream> AVIAudioStreamIO::newStream(DWORD rate, DWORD scale,
                                                           const AVICOMPRESSOPTIONS& options) {
    std::unique_ptr<SimpleMStreamHandle> handle =
        makeOwned<AVIAudioStreamHandle>(m_samplesPerFrame, rate, scale, options);
    return wrapNewHandle(std::move(handle));
}

// ---- AVICompositeMStreamIO -----------------------------------------------------------------

AVICompositeMStreamIO::AVICompositeMStreamIO(ulong audioSamplesPerFrame, SaveOptionsList* options,
                                             AVISAVECALLBACK callback)
    : m_progressCallback(std::move(callback)), m_saveOptions(options),
      m_videoIO(0, nullptr, m_progressCallback),
      m_audioIO(audioSamplesPerFrame, 0, nullptr, m_progressCallback) {
    // The member I/Os have already been built with copies of m_progressCallback. That relies on
    // the field being declared before them, since members are initialised in declaration order.
    AVIFileInit();
}

AVICompositeMStreamIO::~AVICompositeMStreamIO() {
    AVIFileExit();
}

std::unique_ptr<CompositeMStream> AVICompositeMStreamIO::open(const std::string& name) {
    if (!hasMovieExtension(name)) {
        throw invalidFileExtension;
    }
    std::unique_ptr<CompositeMStream> composite = makeOwned<CompositeMStream>();
    try {
        readFile(name, *composite);
    } catch (...) {
        close(composite.release());
        throw;
    }
    return composite;
}

void AVICompositeMStreamIO::readFile(const std::string& name, CompositeMStream& composite) {
    const AviFileRef own(openForReading(name, OpenFor::Composite));
    PAVIFILE file = own.get(); // each handle keeps a reference of its own

    AVIFILEINFO info{};
    if (AVIFileInfo(file, &info, sizeof info) != AVIERR_OK) {
        throw unexpectedStreamHandleError;
    }
    const LONG n = static_cast<LONG>(info.dwStreams);
    for (int pass = 0; pass < 2; ++pass) {
        AVISimpleMStreamIO& io = pass == 0 ? static_cast<AVISimpleMStreamIO&>(m_videoIO)
                                           : static_cast<AVISimpleMStreamIO&>(m_audioIO);
        for (LONG i = 0; i < n; ++i) {
            AviFileRef ref = AviFileRef::share(file); // the handle's once it is made
            std::unique_ptr<SimpleMStreamHandle> handle;
            try {
                if (pass == 0) {
                    handle = makeOwned<AVIVideoStreamHandle>(file, i);
                } else {
                    handle = makeOwned<AVIAudioStreamHandle>(m_audioIO.samplesPerFrame(), file, i);
                }
            } catch (exceptionCode code) {
                if (code == invalidFileStream) {
                    break; // no more streams of this type
                }
                throw;
            }
            ref.detach();
            std::unique_ptr<SimpleMStream> stream = io.streamFromHandle(handle.get());
            handle.release();
            try {
                composite.addStream(stream.get());
                stream.release();
            } catch (...) {
                io.close(stream.release());
                throw;
            }
        }
    }
}

void AVICompositeMStreamIO::close(MediaStream* stream) {
    if (stream == nullptr) {
        return;
    }
    if (!stream->isComposite()) {
        throw notACompositeStream;
    }
    auto* composite = static_cast<CompositeMStream*>(stream);
    // Removing from the front until nothing is left means no index has to be adjusted while the
    // composite shrinks.
    while (composite->streamCount() > 0) {
        closeMember(*this, composite->removeStream(0));
    }
    delete composite;
}

void AVICompositeMStreamIO::writeFile(const std::string& name, CompositeMStream& composite) {
    const ulong count = composite.streamCount();
    if (count == 0) {
        return;
    }
    if (m_saveOptions != nullptr && m_saveOptions->size() != count) {
        throw invalidSaveOptions;
    }
    std::vector<PAVISTREAM> streams;
    std::vector<AVICOMPRESSOPTIONS*> options;
    try {
        streams.reserve(count);
        options.reserve(count);
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
    for (ulong i = 0; i < count; ++i) {
        AVISimpleMStreamHandle* handle = aviHandle(composite.streamAt(i)->handle());
        // A member left empty (a clip after the end of a short sound track) has nothing to
        // write; the file holds the other streams.
        if (handle->sampleCount() == 0) {
            continue;
        }
        streams.push_back(handle->editStream());
        options.push_back(m_saveOptions != nullptr
                              ? m_saveOptions->data()[i]
                              : const_cast<SaveOptions&>(handle->saveOptions()).get());
    }
    if (streams.empty()) {
        return;
    }
    if (!savableAs(name, streams)) {
        throw invalidFileExtension;
    }
    HRESULT hr = AVISaveV(name.c_str(), nullptr, m_progressCallback,
                          static_cast<int>(streams.size()), streams.data(), options.data());
    if (hr == AVIERR_OK) {
        return;
    }
    if (hr == AVIERR_USERABORT) {
        // The save wrote to a private file that it has removed: the target is untouched.
        throw userAborted;
    }
    throw diskWriteError;
}

void AVICompositeMStreamIO::save(const std::string& name, MediaObject& object) {
    if (!hasMovieExtension(name)) {
        throw invalidFileExtension;
    }
    if (!object.isStream()) {
        throw notAMediaStream;
    }
    if (!static_cast<MediaStream&>(object).isComposite()) {
        throw notACompositeStream;
    }
    auto& composite = static_cast<CompositeMStream&>(object);
    writeFile(name, composite);
    while (composite.streamCount() > 0) {
        closeMember(*this, composite.removeStream(0));
    }
    readFile(name, composite);
}

std::unique_ptr<SaveOptionsList>
AVICompositeMStreamIO::chooseSaveOptions(SaveOptionsDialog& dialog,
                                         const CompositeMStream& composite) {
    const ulong count = composite.streamCount();
    if (count == 0) {
        return nullptr;
    }
    std::vector<PAVISTREAM> streams;
    std::unique_ptr<SaveOptionsList> records;
    try {
        streams.reserve(count);
        records = std::make_unique<SaveOptionsList>();
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
    // Empty members are included here, unlike in writeFile, so the list has one record per member
    // and passes the size test there.
    for (ulong i = 0; i < count; ++i) {
        AVISimpleMStreamHandle* handle = aviHandle(composite.streamAt(i)->handle());
        streams.push_back(handle->editStream());
        // add copies the record, so the dialog edits copies and a cancelled choice leaves the
        // handles' own options alone. A confirmed list is only returned; it takes effect once the
        // caller passes it to setSaveOptions.
        records->add(handle->saveOptions());
    }
    constexpr DWORD flags = ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE | ICMF_CHOOSE_PREVIEW;
    if (!dialog.choose(flags, static_cast<int>(count), streams.data(), *records)) {
        return nullptr;
    }
    return records;
}

} // namespace Quadrel
