#pragma once

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::util {

// Objects whose resources are given up by an explicit call rather than by the
// last release.
class IKQDisposable : public IKQType {
public:
    using IKQType::IKQType;
    virtual void Dispose() = 0;
};

}
