/*
 * Maps package error codes to message texts and throws package exceptions, keeping plain errors
 * and I/O errors as separate exception types. A code is used directly as an index into the text
 * table, and the last text in the table serves every code outside it.
 */
#include "pkg/PackageException.h"

#include <array>

namespace pkg {

namespace {

// The order must match the numeric error codes because each code is used as an index. The last
// text is the fallback for unknown codes, so new texts belong before it, and the array size must
// grow with them.
constexpr std::array<const char*, 51> kErrorTexts = {
    "PKGLIB SAMPLE ERROR MESSAGE: NONE",
    "PKGLIB SAMPLE ERROR MESSAGE: Out of Memory",
    "PKGLIB SAMPLE ERROR MESSAGE: Couldn't read all bytes of CDH",
    "PKGLIB SAMPLE ERROR MESSAGE: Bad CDH signature",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not read file name",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not read extra field",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not read file comment",
    "PKGLIB SAMPLE ERROR MESSAGE: file size too big",
    "PKGLIB SAMPLE ERROR MESSAGE: Bad LFH signature",
    "PKGLIB SAMPLE ERROR MESSAGE: Too many CD entries",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not read ECD",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not find ECD",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not read Zip64 ECDL",
    "PKGLIB SAMPLE ERROR MESSAGE: Bad Zip64 ECDL signature",
    "PKGLIB SAMPLE ERROR MESSAGE: Could not read Zip64 ECD",
    "PKGLIB SAMPLE ERROR MESSAGE: Bad Zip64 ECD signature",
    "PKGLIB SAMPLE ERROR MESSAGE: Detected a Split Zip file",
    "PKGLIB SAMPLE ERROR MESSAGE: Package already open",
    "PKGLIB SAMPLE ERROR MESSAGE: Bad LFH size value",
    "PKGLIB SAMPLE ERROR MESSAGE: NOT Implemented",
    "PKGLIB SAMPLE ERROR MESSAGE: Not a Valid Package file",
    "PKGLIB SAMPLE ERROR MESSAGE: Package Entry not found",
    "PKGLIB SAMPLE ERROR MESSAGE: Client Error Bad Argument",
    "PKGLIB SAMPLE ERROR MESSAGE: Client Error Unsupported Operation",
    "PKGLIB SAMPLE ERROR MESSAGE: Package in Illegal State",
    "PKGLIB SAMPLE ERROR MESSAGE: Directory Already Exists",
    "PKGLIB SAMPLE ERROR MESSAGE: Package Open Write-Only",
    "PKGLIB SAMPLE ERROR MESSAGE: Write DEFLATE Operation FAILED",
    "PKGLIB SAMPLE ERROR MESSAGE: Package not in update",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Writing File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Closing Package File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Decompressing File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Compressing File",
    "PKGLIB SAMPLE ERROR MESSAGE: Open mode is input only",
    "PKGLIB SAMPLE ERROR MESSAGE: Open mode is invalid",
    "PKGLIB SAMPLE ERROR MESSAGE: Update already in progress",
    "PKGLIB SAMPLE ERROR MESSAGE: Update requires write",
    "PKGLIB SAMPLE ERROR MESSAGE: Update not in progress",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Opening File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Opening Temp File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Reading File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Seeking",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Telling",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Flushing",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Truncating",
    "PKGLIB SAMPLE ERROR MESSAGE: Conformance Violation",
    "PKGLIB SAMPLE ERROR MESSAGE: Invalid mimetype file",
    "PKGLIB SAMPLE ERROR MESSAGE: Missing mimetype file",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Creating Temp File",
    "PKGLIB SAMPLE ERROR MESSAGE: Error Deleting Temp File",
    "PKGLIB SAMPLE ERROR MESSAGE: UNKNOWN Error Code",
};

} // namespace

const char* packageErrorText(int code) noexcept
{
    // Negative codes and codes of 51 or more get the last text; e.g. codes -1 and 51 give the same
    // message as code 50.
    if (code < 0 || code >= static_cast<int>(kErrorTexts.size()))
        return kErrorTexts.back();
    return kErrorTexts[static_cast<std::size_t>(code)];
}

// Always throws, so callers never continue past a failed check that calls it.
void throwPackageError(int code, std::string diagnostic)
{
    throw PkgException(code, std::move(diagnostic));
}

// Uses PkgIOException, so file and stream failures can be caught separately from other package
// errors.
void throwPackageIOError(int code, std::string diagnostic)
{
    throw PkgIOException(code, std::move(diagnostic));
}

} // namespace pkg
