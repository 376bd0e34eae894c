#include "streams/model/StreamIO.h"

#include "media/allocate.h"
#include "media/exceptionCode.h"

#include <new>

namespace Quadrel {

std::unique_ptr<SimpleMStream> SimpleMStreamIO::open(const std::string& name) {
    return wrapNewHandle(openHandle(name));
}

std::unique_ptr<SimpleMStream>
SimpleMStreamIO::wrapNewHandle(std::unique_ptr<SimpleMStreamHandle> handle) {
    try {
        std::unique_ptr<SimpleMStream> stream = streamFromHandle(handle.get());
        handle.release(); // held by the stream now
        return stream;
    } catch (...) {
        // After a failure the handle is still owned here. closeHandle takes it as a raw pointer,
        // and it is deleted directly only if closing throws too; the first exception is the one
        // passed on.
        SimpleMStreamHandle* raw = handle.release();
        try {
            closeHandle(raw);
        } catch (...) {
            delete raw;
        }
        throw;
    }
}

std::unique_ptr<SimpleMStream> VideoStreamIO::newStreamOn(SimpleMStreamHandle* handle) const {
    return makeOwned<VideoStream>(handle);
}

AudioStreamIO::AudioStreamIO(ulong samplesPerFrame) : m_samplesPerFrame(samplesPerFrame) {
    if (samplesPerFrame == 0) {
        throw nullValue;
    }
}

std::unique_ptr<SimpleMStream> AudioStreamIO::newStreamOn(SimpleMStreamHandle* handle) const {
    return makeOwned<AudioStream>(handle);
}

} // namespace Quadrel
