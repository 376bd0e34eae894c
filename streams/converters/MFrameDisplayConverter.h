// Converters between frames and a display format: packed bitmaps for images, wave blocks for
// audio. A converter keeps no frame and no display block between calls.
#pragma once

#include "media/MediaObject.h"

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace Quadrel {

// Frees a block taken with std::malloc or std::calloc (blocks whose size exceeds their type).
struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};

// Owner is how a new display block is handed to the caller.
template <class T, class Owner = std::unique_ptr<T>> class MFrameDisplayConverter {
public:
    using DisplayFormat = T;
    using DisplayOwner = Owner;

    virtual ~MFrameDisplayConverter() = default;

    virtual void setElementType(std::type_index type) { m_elementType = type; }
    // Writes the frame into an existing display block.
    virtual void fillDisplayFormat(const MediaFrame& frame, T& display) = 0;
    // A new display block holding the frame; the caller owns it.
    virtual Owner toDisplayFormat(const MediaFrame& frame) = 0;
    // Writes a display block into an existing frame.
    virtual void fillFrame(const T& display, MediaFrame& frame) = 0;
    // A new frame holding the display block; the caller owns it.
    virtual std::unique_ptr<MediaFrame> toFrame(const T& display) = 0;
    virtual void setMode(int mode) { m_mode = mode; }

    std::type_index elementType() const noexcept { return m_elementType; }
    int mode() const noexcept { return m_mode; }

protected:
    MFrameDisplayConverter(int mode, std::type_index elementType)
        : m_elementType(elementType), m_mode(mode) {}
    MFrameDisplayConverter(const MFrameDisplayConverter&) = default;
    MFrameDisplayConverter& operator=(const MFrameDisplayConverter&) = default;

private:
    std::type_index m_elementType;
    int m_mode;
};

} // namespace Quadrel
