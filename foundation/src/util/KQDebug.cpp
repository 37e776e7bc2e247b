/*
 * Turns mangled C++ symbol and type names into readable text, and captures and prints stack
 * traces. All three demangling entry points use Demangled and fall back to the input symbol when
 * the demangler fails, so they always produce some text. CaptureStackTrace drops its own frame and
 * the requested skip from the platform capture, and PrintStackTrace passes each symbolised frame
 * line to an appender.
 */
#include <kqfoundation/util/KQDebug.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/util/IKQEncoding.h>

#include "../../platform/Diagnostics.h"

namespace kqfoundation::util {

namespace {

// Owns what the demangler hands out.
struct Demangled {
    char* text = nullptr;
    explicit Demangled(const char* symbol)
    {
        int status = 0;
        text = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
        // Any nonzero status counts as no result, so text is either a demangled buffer or null;
        // std::free of null in the destructor does nothing.
        if (status != 0)
            text = nullptr;
    }
    ~Demangled() { std::free(text); }
    Demangled(const Demangled&) = delete;
    Demangled& operator=(const Demangled&) = delete;
};

}

data::IKQString* KQDebug::TypeName(const std::type_info& type)
{
    return UndecorateSymbol(type.name());
}

void KQDebug::TypeName(const std::type_info& type, data::IKQStringAppender& out)
{
    UndecorateSymbol(type.name(), out);
}

data::IKQString* KQDebug::UndecorateSymbol(const char* symbol)
{
    Demangled demangled(symbol);
    return data::IKQString::UTF8String(demangled.text ? demangled.text : symbol);
}

void KQDebug::UndecorateSymbol(const char* symbol, data::IKQStringAppender& out)
{
    Demangled demangled(symbol);
    const char* text = demangled.text ? demangled.text : symbol;
    out.Append(text, std::strlen(text), IKQEncoding::UTF8());
}

char* KQDebug::CopyUndecoratedSymbol(const char* symbol)
{
    Demangled demangled(symbol);
    // The strdup copy is independent of Demangled's buffer, which is freed when this function
    // returns.
    return strdup(demangled.text ? demangled.text : symbol);
}

int KQDebug::CaptureStackTrace(void** frames, int max, int skip)
{
    constexpr int kBufferFrames = 48;
    void* buffer[kBufferFrames];
    // Asks for one extra frame to cover this function itself; for example, max 16 and skip 2
    // request 19 frames, capped at 48.
    int wanted = max + skip + 1;
    if (wanted > kBufferFrames)
        wanted = kBufferFrames;
    int captured = platform::CaptureFrames(buffer, wanted);
    // For example, 10 frames captured with skip 2 keep 7, starting at buffer[3]; a capture of
    // fewer than skip + 2 frames returns 0.
    int kept = captured - (skip + 1);
    if (kept <= 0)
        return 0;
    if (kept > max)
        kept = max;
    std::memcpy(frames, buffer + skip + 1, static_cast<std::size_t>(kept) * sizeof(void*));
    return kept;
}

void KQDebug::PrintStackTrace(void* const* frames, int count, data::IKQStringAppender& out)
{
    // A lambda with no captures converts to a function pointer, so the appender is passed through
    // the context argument.
    platform::SymbolizeFrames(frames, count, [](const char* text, void* context) {
        static_cast<data::IKQStringAppender*>(context)->AppendFormat("%s\n", text);
    }, &out);
}

}
