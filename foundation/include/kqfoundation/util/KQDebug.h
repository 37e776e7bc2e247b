#pragma once
// Type names, symbol demangling and stack capture.

#include <typeinfo>

#include <kqfoundation/Forward.h>

namespace kqfoundation::util {

class KQDebug {
public:
    // The demangled type name (autoreleased string / appended).
    static data::IKQString* TypeName(const std::type_info& type);
    static void TypeName(const std::type_info& type, data::IKQStringAppender& out);
    // Demangled text, or the input unchanged when it is not a mangled name.
    static data::IKQString* UndecorateSymbol(const char* symbol);
    static void UndecorateSymbol(const char* symbol, data::IKQStringAppender& out);
    // A malloc'd copy the caller frees.
    static char* CopyUndecoratedSymbol(const char* symbol);

    static int CaptureStackTrace(void** frames, int max, int skip);
    static void PrintStackTrace(void* const* frames, int count, data::IKQStringAppender& out);
};

}
