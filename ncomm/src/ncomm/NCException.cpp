/*
 * An exception that carries a reason string beside its message; a null reason is stored as an
 * empty string rather than left null.
 */
#include <kqfoundation/ncomm/NCException.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/data/IKQString.h>

namespace kqfoundation::ncomm {

NCException::NCException(data::IKQString* reason, data::IKQString* message)
    : KQException(message)
    , m_reason(reason ? AdoptRef(reason->Copy()) : Ref<data::IKQString>(KQSTR("")))
{
}

void NCException::Throw(data::IKQString* reason, data::IKQString* message)
{
    throw NCException(reason, message);
}

}
