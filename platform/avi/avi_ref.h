// One reference of an AVI file, stream or frame decoder handle, released when its holder goes.
// Every layer that holds handles of vfw.h owns them through this type.
#pragma once

#include "platform/avi/vfw.h"

#include <cstddef>
#include <utility>

namespace avi_ref {

inline void addRef(AviFile* p) {
    AVIFileAddRef(p);
}
inline void addRef(AviStream* p) {
    AVIStreamAddRef(p);
}
inline void release(AviFile* p) {
    AVIFileRelease(p);
}
inline void release(AviStream* p) {
    AVIStreamRelease(p);
}
inline void release(AviGetFrame* p) {
    AVIStreamGetFrameClose(p);
}

} // namespace avi_ref

template <class T> class AviRef {
public:
    AviRef() = default;
    // Takes over a reference the caller already holds.
    explicit AviRef(T* adopted) : m_p(adopted) {}
    AviRef(std::nullptr_t) {}
    static AviRef adopt(T* p) { return AviRef(p); }
    // Adds a reference of its own.
    static AviRef share(T* p) {
        if (p) {
            avi_ref::addRef(p);
        }
        return AviRef(p);
    }
    AviRef(const AviRef& o) : m_p(o.m_p) {
        if (m_p) {
            avi_ref::addRef(m_p);
        }
    }
    AviRef(AviRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    AviRef& operator=(AviRef o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~AviRef() { reset(); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Releases the reference held and takes over adopted.
    void reset(T* adopted = nullptr) {
        T* old = std::exchange(m_p, adopted);
        if (old) {
            avi_ref::release(old);
        }
    }
    // Releases the reference held; the address is for a function that hands one out.
    T** out() {
        reset();
        return &m_p;
    }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

using AviFileRef = AviRef<AviFile>;
using AviStreamRef = AviRef<AviStream>;
using AviGetFrameRef = AviRef<AviGetFrame>;
