// The roots of the classes that open, save and close streams. A stream opened by an I/O object
// must be given back to the same object's close, which releases its handle first.
#pragma once

#include "streams/io/MediaObjectIO.h"
#include "streams/model/MediaStream.h"

#include <memory>
#include <string>

namespace Quadrel {

class MediaStreamIO : public MediaObjectIO {};

// Operations that take a stream or handle pointer take ownership of it when they succeed;
// when they fail the caller still owns it.
class SimpleMStreamIO : public MediaStreamIO {
public:
    // Writes stream to name, then makes it read the written file.
    virtual void save(const std::string& name, MediaObject& stream) = 0;
    // Releases the stream's handle and deletes the stream (null: nothing).
    virtual void close(MediaStream* stream) = 0;
    // The stream streamIndex of this I/O's media type in file name; give it back to close.
    virtual std::unique_ptr<SimpleMStream> open(const std::string& name);
    virtual std::unique_ptr<SimpleMStream> streamFromHandle(SimpleMStreamHandle* handle) = 0;
    virtual std::unique_ptr<SimpleMStreamHandle> openHandle(const std::string& name) = 0;
    virtual void closeHandle(SimpleMStreamHandle* handle) = 0;
    virtual void saveHandle(const std::string& name, SimpleMStreamHandle& handle) = 0;

    // The media type of the streams this I/O handles (0 video, 1 audio).
    virtual ulong mediaType() const = 0;
    // Which stream of its media type openHandle opens.
    ulong streamIndex() const { return m_streamIndex; }
    void setStreamIndex(ulong index) { m_streamIndex = index; }

protected:
    explicit SimpleMStreamIO(ulong streamIndex = 0) : m_streamIndex(streamIndex) {}
    // A new stream of this I/O's class on handle (borrowed).
    virtual std::unique_ptr<SimpleMStream> newStreamOn(SimpleMStreamHandle* handle) const = 0;
    // streamFromHandle on a handle this I/O just made; on failure the handle is closed.
    std::unique_ptr<SimpleMStream> wrapNewHandle(std::unique_ptr<SimpleMStreamHandle> handle);

    ulong m_streamIndex;
};

class VideoStreamIO : public virtual SimpleMStreamIO {
public:
    ulong mediaType() const override { return SimpleMStreamHandle::VIDEO; }

protected:
    VideoStreamIO() = default;
    std::unique_ptr<SimpleMStream> newStreamOn(SimpleMStreamHandle* handle) const override;
};

class AudioStreamIO : public virtual SimpleMStreamIO {
public:
    ulong mediaType() const override { return SimpleMStreamHandle::AUDIO; }
    // Samples that make one audio frame of the streams opened (non-zero).
    ulong samplesPerFrame() const { return m_samplesPerFrame; }

protected:
    explicit AudioStreamIO(ulong samplesPerFrame); // 0: 4
    std::unique_ptr<SimpleMStream> newStreamOn(SimpleMStreamHandle* handle) const override;

    ulong m_samplesPerFrame;
};

class CompositeMStreamIO : public MediaStreamIO {
public:
    virtual void save(const std::string& name, MediaObject& composite) = 0;
    // Closes every member with the member I/O of its type, then deletes the composite.
    virtual void close(MediaStream* composite) = 0;
    // Every video stream of the file in file order, then every audio stream; no master.
    virtual std::unique_ptr<CompositeMStream> open(const std::string& name) = 0;
    virtual SimpleMStreamIO& videoIO() = 0;
    virtual SimpleMStreamIO& audioIO() = 0;
    virtual void writeFile(const std::string& name, CompositeMStream& composite) = 0;
    virtual void readFile(const std::string& name, CompositeMStream& composite) = 0;
};

} // namespace Quadrel
