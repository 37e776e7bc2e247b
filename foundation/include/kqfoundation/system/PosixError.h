#pragma once
// System-call failures as exceptions whose class follows the error's meaning.

#include <kqfoundation/base/KQException.h>

namespace kqfoundation::system {

class KQSysError : public base::KQException {
public:
    KQSysError(data::IKQString* message, const char* subsystem, int error);

    // "Posix" for every POSIX error.
    const char* Subsystem() const { return m_subsystem; }
    int ErrorCode() const { return m_error; }

private:
    const char* m_subsystem;
    int m_error;
};

class KQAccessDenied : public KQSysError {
public:
    using KQSysError::KQSysError;
};

class PosixError {
public:
    // Throws the class chosen by the error number (ENOENT/ENOTDIR → KQFileNotFound,
    // EACCES → KQAccessDenied, EEXIST → KQFileExists, ENOSPC/EDQUOT → KQDiskFull,
    // anything else → KQSysError).
    [[noreturn]] static void Throw(data::IKQString* message, int error);
    // The formatted text followed by " <%d: %s>".
    [[noreturn]] static void Throw(int error, const char* format, ...);
    // "%s() failed <%d: %s>".
    [[noreturn]] static void Throw(const char* function, int error);
    // As above with the current errno.
    [[noreturn]] static void Throw(const char* function);

    // The C library's text for the error; "N/A" when there is none.
    static const char* Description(int error);
};

}

namespace kqfoundation::io {

class KQFileExists : public system::KQSysError {
public:
    using KQSysError::KQSysError;
};

class KQFileNotFound : public system::KQSysError {
public:
    using KQSysError::KQSysError;
};

class KQDiskFull : public system::KQSysError {
public:
    using KQSysError::KQSysError;
};

}
