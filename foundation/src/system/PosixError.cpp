/*
 * Turns POSIX error numbers into library exceptions. The message-taking Throw picks the exception
 * type from the error number and tags it with the subsystem "Posix". The other overloads first
 * build a message from a printf-style format or a function name, ending in the error number and
 * its text, then hand it to that one. The overload taking only a function name reads the
 * platform's last error.
 */
#include <kqfoundation/system/PosixError.h>

#include <cerrno>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/UTF16Builder.h>

#include "../../platform/Diagnostics.h"

namespace kqfoundation::system {

KQSysError::KQSysError(data::IKQString* message, const char* subsystem, int error)
    : KQException(message)
    , m_subsystem(subsystem)
    , m_error(error)
{
}

void PosixError::Throw(data::IKQString* message, int error)
{
    static constexpr const char* kSubsystem = "Posix";
    // ENOENT and ENOTDIR both become file-not-found, ENOSPC and EDQUOT become disk-full; any other
    // number, 0 included, gives a plain KQSysError.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        throw io::KQFileNotFound(message, kSubsystem, error);
    case EACCES:
        throw KQAccessDenied(message, kSubsystem, error);
    case EEXIST:
        throw io::KQFileExists(message, kSubsystem, error);
    case ENOSPC:
    case EDQUOT:
        throw io::KQDiskFull(message, kSubsystem, error);
    default:
        throw KQSysError(message, kSubsystem, error);
    }
}

void PosixError::Throw(int error, const char* format, ...)
{
    impl::UTF16BuilderT<255> builder;
    va_list arguments;
    va_start(arguments, format);
    // va_end must run on every path after va_start, so a throwing format is caught, the list is
    // closed, and the exception is rethrown.
    try {
        builder.AppendFormat(format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
    // Appends, for example, " <13: text>", where text is the platform's description of error 13.
    builder.AppendFormat(" <%d: %s>", error, Description(error));
    Throw(AdoptRef(builder.CreateString()).Get(), error);
}

void PosixError::Throw(const char* function, int error)
{
    impl::UTF16BuilderT<255> builder;
    builder.AppendFormat("%s() failed <%d: %s>", function, error, Description(error));
    Throw(AdoptRef(builder.CreateString()).Get(), error);
}

void PosixError::Throw(const char* function)
{
    Throw(function, platform::LastError());
}

const char* PosixError::Description(int error)
{
    return platform::ErrorText(error);
}

}
