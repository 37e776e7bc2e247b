#pragma once
// Work handed to a thread or a run loop.

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::thread {

class IKQRunnable : public IKQType {
public:
    using IKQType::IKQType;
    virtual void Run() = 0;
};

}
