#pragma once
// Raw return addresses of a stack; symbols are looked up only when described.

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::util {

class IKQStackTrace : public IKQType {
public:
    using IKQType::IKQType;
    virtual int FrameCount() const = 0;
    virtual void* Frame(int index) const = 0;

    // The caller's stack without the trace machinery and `skip` more frames; owned.
    static IKQStackTrace* Create(int skip);
};

class BackTrace final : public IKQStackTrace {
public:
    static constexpr int kMaxFrames = 32;

    BackTrace(void* const* frames, int count);
    int FrameCount() const override { return m_count; }
    void* Frame(int index) const override { return m_frames[index]; }
    // One "%s\n" line per frame with the platform's symbolic text.
    void Describe(data::IKQStringAppender& out) const override;

private:
    void* m_frames[kMaxFrames];
    int m_count;
};

}
