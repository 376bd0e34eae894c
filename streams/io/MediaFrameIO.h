// File classes that read and write one frame at a time.
#pragma once

#include "streams/io/MediaObjectIO.h"

namespace Quadrel {

class MediaFrameIO : public MediaObjectIO {
public:
    // Here: a stream raises 34. Implementations check more, then write.
    virtual void write(const std::string& fileName, const MediaObject& frame);
    virtual void setElementType(std::type_index type) { m_elementType = type; }
    virtual void readInto(const std::string& fileName, MediaFrame& frame) = 0;
    // A new frame read from the file; the caller owns it.
    virtual std::unique_ptr<MediaFrame> read(const std::string& fileName) = 0;

    std::type_index elementType() const noexcept { return m_elementType; }

protected:
    explicit MediaFrameIO(std::type_index elementType) : m_elementType(elementType) {}

private:
    std::type_index m_elementType;
};

// Image file classes; colorModel says which kind of image read hands out.
class ImageIO : public MediaFrameIO {
public:
    static constexpr int colorModelRgb = 0;
    static constexpr int colorModelGray = 1;

    // Adds: an audio frame raises 29.
    void write(const std::string& fileName, const MediaObject& frame) override;
    // Here: an audio frame raises 29.
    void readInto(const std::string& fileName, MediaFrame& frame) override = 0;
    virtual void setColorModel(int colorModel) { m_colorModel = colorModel; }

    int colorModel() const noexcept { return m_colorModel; }

protected:
    ImageIO(int colorModel, std::type_index elementType)
        : MediaFrameIO(elementType), m_colorModel(colorModel) {}
    // The audio check of readInto, for implementations to call first.
    static void checkNotAudio(const MediaFrame& frame);

private:
    int m_colorModel;
};

// True when the text from the name's last "." to its end equals extension, ignoring letter case.
bool hasExtension(const std::string& fileName, const std::string& extension);

} // namespace Quadrel
