#pragma once

#include "pkg/IPkgStream.h"

namespace pkg {

// Common part of package streams: library exceptions raised by the buffer
// come out of read and write unchanged (badbit is in the exception mask).
class BasePkgStream : public IPkgStream {
public:
    void release() override { delete this; }

protected:
    BasePkgStream() : IPkgStream(nullptr) {}
    ~BasePkgStream() override = default;

    // Called by subclasses once their buffer member is constructed.
    void attachBuffer(std::streambuf* buffer)
    {
        init(buffer);
        exceptions(std::ios::badbit);
    }
};

} // namespace pkg
