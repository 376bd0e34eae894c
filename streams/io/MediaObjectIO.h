// Roots of the file classes: every I/O class is a MediaObjectIO; the frame I/O classes read and
// write single frames, the image I/O classes images.
#pragma once

#include "media/MediaObject.h"

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace Quadrel {

class MediaObjectIO {
public:
    virtual ~MediaObjectIO() = default;

protected:
    MediaObjectIO() = default;
    MediaObjectIO(const MediaObjectIO&) = default;
    MediaObjectIO& operator=(const MediaObjectIO&) = default;
};

} // namespace Quadrel
