// Allocation that reports failure the library's way (code 2) instead of std::bad_alloc.
#pragma once

#include "media/exceptionCode.h"

#include <memory>
#include <new>
#include <utility>

namespace Quadrel {

template <class T, class... Args> std::unique_ptr<T> makeOwned(Args&&... args) {
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

} // namespace Quadrel
