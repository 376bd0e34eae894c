/*
 * Holds the argument checks shared by the file classes, where an override runs the inherited check
 * and then adds its own.
 */
#include "streams/io/MediaFrameIO.h"

#include <algorithm>
#include <cctype>

namespace Quadrel {

void MediaFrameIO::write(const std::string&, const MediaObject& frame) {
    // Called only for the error it raises on a stream; the result is dropped.
    asMediaFrame(frame);
}

void ImageIO::write(const std::string& fileName, const MediaObject& frame) {
    MediaFrameIO::write(fileName, frame);
    checkNotAudio(asMediaFrame(frame));
}

// Pure virtual with a body: implementations must override it, yet can call it by its qualified
// name.
void ImageIO::readInto(const std::string&, MediaFrame& frame) {
    checkNotAudio(frame);
}

void ImageIO::checkNotAudio(const MediaFrame& frame) {
    if (frame.isAudio()) {
        throw notAnImage;
    }
}

bool hasExtension(const std::string& fileName, const std::string& extension) {
    const auto dot = fileName.rfind('.');
    // The length counts from the dot, so extension must include it: "photo.JPG" gives 9 - 5 = 4,
    // the size of ".jpg".
    if (dot == std::string::npos || fileName.size() - dot != extension.size()) {
        return false;
    }
    return std::equal(extension.begin(), extension.end(), fileName.begin() + dot,
                      [](char a, char b) {
                          // std::tolower is undefined for negative char values, hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

} // namespace Quadrel
