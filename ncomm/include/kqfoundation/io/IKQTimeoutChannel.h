#pragma once

#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::io {

// A channel whose reads and writes give up after a time-out.
class IKQTimeoutChannel : public IKQChannel {
public:
    using IKQChannel::IKQChannel;
    // Seconds; 0 means no time-out.
    virtual double GetTimeout() const = 0;
    // Negative → KQIllegalArgument "timeout < 0".
    virtual void SetTimeout(double seconds) = 0;
};

}
