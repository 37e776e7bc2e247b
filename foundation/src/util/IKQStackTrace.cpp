#include <kqfoundation/util/IKQStackTrace.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <kqfoundation/util/KQDebug.h>

namespace kqfoundation::util {

IKQStackTrace* IKQStackTrace::Create(int skip)
{
    void* frames[BackTrace::kMaxFrames];
    // One more frame: this function itself.
    int count = KQDebug::CaptureStackTrace(frames, BackTrace::kMaxFrames, skip + 1);
    // No exception here: traces are made while reporting failures, out of
    // memory among them, and a missing trace is better than a recursion.
    void* memory = std::malloc(base::KQMemory::AdoptableSize(sizeof(BackTrace)));
    if (!memory)
        return nullptr;
    return new (memory) BackTrace(frames, count);
}

BackTrace::BackTrace(void* const* frames, int count)
    : m_count(count)
{
    std::memcpy(m_frames, frames, static_cast<std::size_t>(count) * sizeof(void*));
}

void BackTrace::Describe(data::IKQStringAppender& out) const
{
    KQDebug::PrintStackTrace(m_frames, m_count, out);
}

}
