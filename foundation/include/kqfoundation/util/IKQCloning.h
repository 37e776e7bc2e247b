#pragma once

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::util {

// Objects that can produce an immutable copy of themselves. The copy is owned
// by the caller; immutable objects return themselves, retained.
class IKQCloning : public IKQType {
public:
    using IKQType::IKQType;
    virtual IKQCloning* Copy() const = 0;
};

}
