#pragma once

#include <iostream>

#include "pkg/Forward.h"

namespace pkg {

// The data of one package file as a standard stream: an input stream for
// reading (inflating where the entry is compressed) or an output stream for
// writing during an update. The stream throws the library's exceptions from
// read and write (badbit is in its exception mask). Close an output stream
// before its package ends the update.
class IPkgStream : public std::iostream {
public:
    virtual void release() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

protected:
    explicit IPkgStream(std::streambuf* buffer) : std::iostream(buffer) {}
    ~IPkgStream() override = default;
};

} // namespace pkg
