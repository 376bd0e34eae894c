// The smallest object that says it is a stream: operations must reject it before anything else.
#pragma once

#include "media/MediaObject.h"

#include <memory>

class FakeStream : public Quadrel::MediaObject {
public:
    bool isStream() const override { return true; }
    std::unique_ptr<Quadrel::MediaObject> newMediaObject(Quadrel::ulong,
                                                         Quadrel::ulong) const override {
        return nullptr;
    }
    std::unique_ptr<Quadrel::MediaObject> extract(const Quadrel::Viewport&) const override {
        return nullptr;
    }
};
