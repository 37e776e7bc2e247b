#pragma once
// Reads configuration files into value trees: maps and lists (both mutable),
// strings, numbers, booleans and null. Results are autoreleased.
//
// Entities are never substituted and nothing is loaded from outside the
// document (no DTD, no external entity, no network). Errors are KQException
// "Failed to parse XML" (not well-formed, not UTF-8 as declared, larger than
// kMaxDocumentBytes), "Bad XML: no root element", "Bad XML" (no value, an
// entry without a value), "Bad XML: unknown tag '%@'", and the number errors
// of ScanLong and ScanDouble.

#include <cstdint>

#include <kqfoundation/Forward.h>

namespace kqfoundation::ambry {

class KQConfig {
public:
    // Configuration files are small; anything beyond this is refused unread.
    static constexpr int32_t kMaxDocumentBytes = 16 * 1024 * 1024;

    // Reads the file under a shared lock and parses it.
    static IKQType* ReadFile(data::IKQString* path);
    static IKQType* ParseData(data::IKQData* data);
};

}
