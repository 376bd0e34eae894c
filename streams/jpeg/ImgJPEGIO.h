// JPEG image files: writes an RgbImage or GrayScaleImage to a JFIF file and reads one back.
// Any thread may read or write; up to 15 operations run at once and further ones wait for a
// free context.
#pragma once

#include "streams/io/MediaFrameIO.h"

#include <string>

namespace Quadrel {

class ImgJPEGIO : public ImageIO {
public:
    // quality and smoothing are percentages (0..100; anything else, NaN included, raises 5,
    // quality tested first); both are truncated to integers when used. colorModel and
    // elementType are stored as given. The export code uses (100, 0, 0, typeid(uchar)).
    ImgJPEGIO(float quality, float smoothing, int colorModel = colorModelRgb,
              std::type_index elementType = typeid(uchar));

    // Codes: 34 a stream, 29 audio or not 8-bit, 44 no ".jpg" extension (letter case ignored),
    // 12 the file cannot be created, 10 the encoder or the disk failed (the partial file stays).
    void write(const std::string& fileName, const MediaObject& frame) override;
    // Only the 8-bit sample type, else 46.
    void setElementType(std::type_index type) override;
    // Reads into an existing image of the file's size and colour kind (3 components for colour,
    // 1 for grey). Codes: 29 audio or not 8-bit, 7 read-only, 44, 9 the file cannot be opened,
    // 8 damaged data or a size or colour mismatch (after a mismatch the image is untouched).
    void readInto(const std::string& fileName, MediaFrame& frame) override;
    // A new image of the kind colorModel names; the caller owns it. Codes: 44, 9, 8 damaged or
    // foreign data, 2 a size too large to hold, 36 an element type other than this I/O's, 46 an
    // unknown colorModel.
    std::unique_ptr<MediaFrame> read(const std::string& fileName) override;
    // 0 colour or 1 grey, else 46.
    void setColorModel(int colorModel) override;

    float quality() const noexcept { return m_quality; }
    float smoothing() const noexcept { return m_smoothing; }

    // The comment written into every file; files read append their comment segments to it.
    static std::string commentText();
    static void clearCommentText();

private:
    float m_quality;
    float m_smoothing;
};

} // namespace Quadrel
