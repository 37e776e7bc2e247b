#pragma once
// What a caller receives when a call fails on the serving side: the remote
// reason (an error class or a reason word) and message.

#include <kqfoundation/base/KQException.h>

namespace kqfoundation::ncomm {

class NCException : public base::KQException {
public:
    NCException(data::IKQString* reason, data::IKQString* message);

    // The reason (borrowed).
    data::IKQString* Reason() const { return m_reason.Get(); }

    [[noreturn]] static void Throw(data::IKQString* reason, data::IKQString* message);

private:
    Ref<data::IKQString> m_reason;
};

}
