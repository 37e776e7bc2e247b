#pragma once

#include <exception>
#include <string>

namespace pkg {

// Error codes of the library. The texts live in one table (packageErrorText).
enum PackageErrorCode : int {
    kPkgErrNone = 0,
    kPkgErrOutOfMemory = 1,
    kPkgErrReadCDH = 2,
    kPkgErrBadCDHSignature = 3,
    kPkgErrReadFileName = 4,
    kPkgErrReadExtraField = 5,
    kPkgErrReadFileComment = 6,
    kPkgErrFileTooBig = 7,
    kPkgErrBadLFHSignature = 8,
    kPkgErrTooManyCDEntries = 9,
    kPkgErrReadECD = 10,
    kPkgErrFindECD = 11,
    kPkgErrReadZip64ECDL = 12,
    kPkgErrBadZip64ECDLSignature = 13,
    kPkgErrReadZip64ECD = 14,
    kPkgErrBadZip64ECDSignature = 15,
    kPkgErrSplitZip = 16,
    kPkgErrAlreadyOpen = 17,
    kPkgErrBadLFHSize = 18,
    kPkgErrNotImplemented = 19,
    kPkgErrNotAPackage = 20,
    kPkgErrEntryNotFound = 21,
    kPkgErrBadArgument = 22,
    kPkgErrUnsupportedOperation = 23,
    kPkgErrIllegalState = 24,
    kPkgErrDirectoryExists = 25,
    kPkgErrWriteOnly = 26,
    kPkgErrWriteDeflate = 27,
    kPkgErrNotInUpdate = 28,
    kPkgErrWritingFile = 29,
    kPkgErrClosingPackage = 30,
    kPkgErrDecompressing = 31,
    kPkgErrCompressing = 32,
    kPkgErrInputOnly = 33,
    kPkgErrInvalidOpenMode = 34,
    kPkgErrUpdateInProgress = 35,
    kPkgErrUpdateRequiresWrite = 36,
    kPkgErrUpdateNotInProgress = 37,
    kPkgErrOpeningFile = 38,
    kPkgErrOpeningTempFile = 39,
    kPkgErrReadingFile = 40,
    kPkgErrSeeking = 41,
    kPkgErrTelling = 42,
    kPkgErrFlushing = 43,
    kPkgErrTruncating = 44,
    kPkgErrConformance = 45,
    kPkgErrInvalidMimetype = 46,
    kPkgErrMissingMimetype = 47,
    kPkgErrCreatingTempFile = 48,
    kPkgErrDeletingTempFile = 49,
    kPkgErrUnknown = 50,
};

// The fixed message of an error code; codes outside 0..49 give the text of 50.
const char* packageErrorText(int code) noexcept;

// Every failure of the library. what() gives the fixed message of the code;
// diagnostic() adds the detail (entry name, zlib message, offending value)
// where there is one. An exception made from a plain message carries code 50
// and that message.
template <class S>
class PackageException : public std::exception {
public:
    explicit PackageException(int code, S diagnostic = S())
        : m_code(code), m_message(packageErrorText(code)), m_diagnostic(std::move(diagnostic))
    {
    }
    explicit PackageException(const char* message) : m_code(kPkgErrUnknown), m_message(message) {}
    explicit PackageException(const S& message) : m_code(kPkgErrUnknown), m_message(message) {}

    int getErrorCode() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }
    const S& diagnostic() const noexcept { return m_diagnostic; }

    // The message followed by the diagnostic, for people.
    S describe() const
    {
        if (m_diagnostic.empty())
            return m_message;
        return m_message + " (" + m_diagnostic + ")";
    }

private:
    int m_code;
    S m_message;
    S m_diagnostic;
};

// File-system failures: opening, reading, writing, seeking, temporary files.
template <class S>
class PackageIOException : public PackageException<S> {
public:
    using PackageException<S>::PackageException;
};

using PkgException = PackageException<std::string>;
using PkgIOException = PackageIOException<std::string>;

[[noreturn]] void throwPackageError(int code, std::string diagnostic = {});
[[noreturn]] void throwPackageIOError(int code, std::string diagnostic = {});

} // namespace pkg
