/*
 * Declares the foundation's classes, grouped by namespace (base, data, util, io, thread), plus the
 * Ref template with one type parameter. Headers can then name pointers and references to these
 * types without their full definitions. KQRange is the only type declared as a struct.
 */
#pragma once
// Forward declarations of the foundation's public types, to keep headers light.

#include <cstddef>
#include <cstdint>

namespace kqfoundation {
class IKQBase;
class IKQType;
template<class T> class Ref;

namespace base {
class KQMemory;
class IKQAllocator;
class Malloc;
class VMAlloc;
class IKQAutoReleasePool;
class AutoReleasePool;
class AutoReleasePoolScope;
class IKQException;
class KQException;
}

namespace data {
class IKQStringAppender;
class IKQBool;
class IKQNull;
class IKQNumber;
class IKQData;
class IKQString;
class IKQMutableString;
class IKQCollection;
class IKQIterator;
class IKQList;
class IKQMutableList;
class IKQMap;
class IKQMutableMap;
class IKQSet;
class IKQMutableSet;
}

namespace util {
struct KQRange;
class IKQCloning;
class IKQEncoding;
class IKQLog;
class KQLog;
class IKQStackTrace;
class IKQDate;
}

namespace io {
class IKQChannel;
class IKQBufferedReader;
class IKQBufferedWriter;
class IKQSerializer;
}

namespace thread {
class TLS;
}
}
