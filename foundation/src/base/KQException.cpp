/*
 * Builds and throws the library's exceptions. Each one carries a message string, copied or
 * formatted from printf-style arguments, and a stack trace taken at construction, and Log writes
 * out both. One macro generates each class's format Throw: it builds the error from the variable
 * arguments, ends them, and only then throws.
 */
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/util/IKQEncoding.h>
#include <kqfoundation/util/IKQStackTrace.h>
#include <kqfoundation/util/KQDebug.h>
#include <kqfoundation/util/KQLog.h>

namespace kqfoundation::base {

namespace {

// Frames of the exception machinery itself (this helper, the constructor and
// the Throw that called it) are left out of the trace.
constexpr int kMachineryFrames = 2;

// Formats into a builder with fixed inline room and adopts the created string, so the returned
// reference is its only owner.
Ref<data::IKQString> FormatMessage(const char* format, va_list arguments)
{
    impl::UTF16BuilderT<255> builder;
    builder.AppendFormat(format, arguments);
    return AdoptRef(builder.CreateString());
}

}

void IKQException::Log(util::IKQLog::Level level) const
{
    if (util::IKQStackTrace* trace = Trace())
        util::KQLog::Log(level, "%@: %@\nTrace: %@", ClassName(), What(), trace);
    else
        util::KQLog::Log(level, "%@: %@", ClassName(), What());
}

data::IKQString* IKQException::ClassName() const
{
    return util::KQDebug::TypeName(typeid(*this));
}

void IKQException::Throw(data::IKQString* message)
{
    throw KQException(message);
}

void IKQException::Throw(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The error is built before the throw so that va_end runs; throwing from inside the
    // variable-argument context would skip it.
    KQException error(KQException::FormatTag {}, format, arguments);
    va_end(arguments);
    throw error;
}

// A null message becomes the empty string; otherwise the exception holds the message's Copy.
KQException::KQException(data::IKQString* message)
    : m_message(message ? AdoptRef(message->Copy()) : Ref<data::IKQString>(KQSTR("")))
    , m_trace(AdoptRef(util::IKQStackTrace::Create(kMachineryFrames)))
{
}

KQException::KQException(FormatTag, const char* format, va_list arguments)
    : m_message(FormatMessage(format, arguments))
    , m_trace(AdoptRef(util::IKQStackTrace::Create(kMachineryFrames)))
{
}

KQException::~KQException() = default;

data::IKQString* KQException::What() const
{
    return m_message.Get();
}

util::IKQStackTrace* KQException::Trace() const
{
    return m_trace.Get();
}

const char* KQException::UTF8What() const
{
    return m_message->UTF8String();
}

#define KQ_DEFINE_FORMAT_THROW(Name)                                  \
    void Name::Throw(const char* format, ...)                         \
    {                                                                 \
        va_list arguments;                                            \
        va_start(arguments, format);                                  \
        Name error(KQException::FormatTag {}, format, arguments);    \
        va_end(arguments);                                            \
        throw error;                                                  \
    }

KQ_DEFINE_FORMAT_THROW(KQAbort)
KQ_DEFINE_FORMAT_THROW(KQUnsupportedOperation)
KQ_DEFINE_FORMAT_THROW(KQIllegalState)
KQ_DEFINE_FORMAT_THROW(KQIllegalArgument)
KQ_DEFINE_FORMAT_THROW(KQOutOfRange)

void KQOutOfRange::Throw(long index, util::KQRange valid)
{
    // For example, index 8 with range (0, 6) gives "Index out of bounds 8  [0:6]".
    Throw("Index out of bounds %d  [%d:%d]", static_cast<int>(index), valid.location, valid.End());
}

void KQBadCast::Throw(const std::type_info& target, IKQType* object)
{
    // The scope's pool takes any objects autoreleased while the message is formatted, and drains
    // them when the throw leaves this function.
    AutoReleasePoolScope pool;
    impl::UTF16BuilderT<255> builder;
    builder.AppendFormat("Cannot cast <%&> to <%@>", object, util::KQDebug::TypeName(target));
    // The temporary Ref keeps the created string alive until the exception is built, then releases
    // it.
    throw KQBadCast(AdoptRef(builder.CreateString()).Get());
}

void KQNullPtr::Throw()
{
    throw KQNullPtr(KQSTR(""));
}

void KQOutOfMemory::Throw()
{
    throw KQOutOfMemory(KQSTR("Out of memory"));
}

}

namespace kqfoundation::io {
KQ_DEFINE_FORMAT_THROW(KQEndOfFile)
KQ_DEFINE_FORMAT_THROW(KQTimeOut)
}
