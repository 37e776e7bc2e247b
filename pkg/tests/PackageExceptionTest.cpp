/*
 * Checks the text table behind package error codes and the ways a PkgException can be built and
 * thrown. kTexts pins every code from 0 to 50 to its exact message, plus codes outside that range.
 * Each row is checked both through the exception's what() and through packageErrorText. Further
 * tests cover a free-text message, a diagnostic kept beside the table text, and the IO subclass.
 */
#include <gtest/gtest.h>

#include "pkg/PackageException.h"

namespace pkg {
namespace {

// One expected pairing of an error code with its message.
struct TextRow {
    int code;
    const char* text;
};

// Every code with its exact text.
constexpr TextRow kTexts[] = {
    {0, "PKGLIB SAMPLE ERROR MESSAGE: NONE"},
    {1, "PKGLIB SAMPLE ERROR MESSAGE: Out of Memory"},
    {2, "PKGLIB SAMPLE ERROR MESSAGE: Couldn't read all bytes of CDH"},
    {3, "PKGLIB SAMPLE ERROR MESSAGE: Bad CDH signature"},
    {4, "PKGLIB SAMPLE ERROR MESSAGE: Could not read file name"},
    {5, "PKGLIB SAMPLE ERROR MESSAGE: Could not read extra field"},
    {6, "PKGLIB SAMPLE ERROR MESSAGE: Could not read file comment"},
    {7, "PKGLIB SAMPLE ERROR MESSAGE: file size too big"},
    {8, "PKGLIB SAMPLE ERROR MESSAGE: Bad LFH signature"},
    {9, "PKGLIB SAMPLE ERROR MESSAGE: Too many CD entries"},
    {10, "PKGLIB SAMPLE ERROR MESSAGE: Could not read ECD"},
    {11, "PKGLIB SAMPLE ERROR MESSAGE: Could not find ECD"},
    {12, "PKGLIB SAMPLE ERROR MESSAGE: Could not read Zip64 ECDL"},
    {13, "PKGLIB SAMPLE ERROR MESSAGE: Bad Zip64 ECDL signature"},
    {14, "PKGLIB SAMPLE ERROR MESSAGE: Could not read Zip64 ECD"},
    {15, "PKGLIB SAMPLE ERROR MESSAGE: Bad Zip64 ECD signature"},
    {16, "PKGLIB SAMPLE ERROR MESSAGE: Detected a Split Zip file"},
    {17, "PKGLIB SAMPLE ERROR MESSAGE: Package already open"},
    {18, "PKGLIB SAMPLE ERROR MESSAGE: Bad LFH size value"},
    {19, "PKGLIB SAMPLE ERROR MESSAGE: NOT Implemented"},
    {20, "PKGLIB SAMPLE ERROR MESSAGE: Not a Valid Package file"},
    {21, "PKGLIB SAMPLE ERROR MESSAGE: Package Entry not found"},
    {22, "PKGLIB SAMPLE ERROR MESSAGE: Client Error Bad Argument"},
    {23, "PKGLIB SAMPLE ERROR MESSAGE: Client Error Unsupported Operation"},
    {24, "PKGLIB SAMPLE ERROR MESSAGE: Package in Illegal State"},
    {25, "PKGLIB SAMPLE ERROR MESSAGE: Directory Already Exists"},
    {26, "PKGLIB SAMPLE ERROR MESSAGE: Package Open Write-Only"},
    {27, "PKGLIB SAMPLE ERROR MESSAGE: Write DEFLATE Operation FAILED"},
    {28, "PKGLIB SAMPLE ERROR MESSAGE: Package not in update"},
    {29, "PKGLIB SAMPLE ERROR MESSAGE: Error Writing File"},
    {30, "PKGLIB SAMPLE ERROR MESSAGE: Error Closing Package File"},
    {31, "PKGLIB SAMPLE ERROR MESSAGE: Error Decompressing File"},
    {32, "PKGLIB SAMPLE ERROR MESSAGE: Error Compressing File"},
    {33, "PKGLIB SAMPLE ERROR MESSAGE: Open mode is input only"},
    {34, "PKGLIB SAMPLE ERROR MESSAGE: Open mode is invalid"},
    {35, "PKGLIB SAMPLE ERROR MESSAGE: Update already in progress"},
    {36, "PKGLIB SAMPLE ERROR MESSAGE: Update requires write"},
    {37, "PKGLIB SAMPLE ERROR MESSAGE: Update not in progress"},
    {38, "PKGLIB SAMPLE ERROR MESSAGE: Error Opening File"},
    {39, "PKGLIB SAMPLE ERROR MESSAGE: Error Opening Temp File"},
    {40, "PKGLIB SAMPLE ERROR MESSAGE: Error Reading File"},
    {41, "PKGLIB SAMPLE ERROR MESSAGE: Error Seeking"},
    {42, "PKGLIB SAMPLE ERROR MESSAGE: Error Telling"},
    {43, "PKGLIB SAMPLE ERROR MESSAGE: Error Flushing"},
    {44, "PKGLIB SAMPLE ERROR MESSAGE: Error Truncating"},
    {45, "PKGLIB SAMPLE ERROR MESSAGE: Conformance Violation"},
    {46, "PKGLIB SAMPLE ERROR MESSAGE: Invalid mimetype file"},
    {47, "PKGLIB SAMPLE ERROR MESSAGE: Missing mimetype file"},
    {48, "PKGLIB SAMPLE ERROR MESSAGE: Error Creating Temp File"},
    {49, "PKGLIB SAMPLE ERROR MESSAGE: Error Deleting Temp File"},
    {50, "PKGLIB SAMPLE ERROR MESSAGE: UNKNOWN Error Code"},
    // Codes beyond the table give its last text.
    {51, "PKGLIB SAMPLE ERROR MESSAGE: UNKNOWN Error Code"},
    {1000, "PKGLIB SAMPLE ERROR MESSAGE: UNKNOWN Error Code"},
    {-1, "PKGLIB SAMPLE ERROR MESSAGE: UNKNOWN Error Code"},
};

TEST(PkgErrors, EveryCodeCarriesItsExactText)
{
    for (const TextRow& row : kTexts) {
        SCOPED_TRACE(row.code);
        // Building from a code stores the code unchanged even where the text falls back: 1000
        // keeps 1000, while its text is that of code 50.
        PkgException error(row.code);
        EXPECT_EQ(error.getErrorCode(), row.code);
        EXPECT_STREQ(error.what(), row.text);
        // The free function gives the same text without building an exception.
        EXPECT_STREQ(packageErrorText(row.code), row.text);
    }
}

TEST(PkgErrors, PlainMessageCarriesCode50AndTheMessage)
{
    // A message string takes the place of the table text, so what() returns it bare, and the code
    // is 50, the unknown-code entry.
    PkgException error(std::string("something specific"));
    EXPECT_EQ(error.getErrorCode(), 50);
    EXPECT_STREQ(error.what(), "something specific");
}

TEST(PkgErrors, DiagnosticIsKeptApartFromTheMessage)
{
    try {
        // The diagnostic does not replace what(); describe() appends it in parentheses after the
        // table text.
        throwPackageError(kPkgErrUnsupportedOperation, "Illegal open mode: 3");
        FAIL() << "nothing thrown";
    } catch (const PkgException& error) {
        EXPECT_STREQ(error.what(), "PKGLIB SAMPLE ERROR MESSAGE: Client Error Unsupported Operation");
        EXPECT_EQ(error.diagnostic(), "Illegal open mode: 3");
        EXPECT_EQ(error.describe(),
                  "PKGLIB SAMPLE ERROR MESSAGE: Client Error Unsupported Operation (Illegal open mode: 3)");
    }
}

TEST(PkgErrors, IOErrorsAreAlsoPackageExceptions)
{
    try {
        // Code 9 is the too-many-entries code. The catch takes the IO subclass and views it
        // through a base reference to check that the code survives.
        throwPackageIOError(kPkgErrTooManyCDEntries);
        FAIL() << "nothing thrown";
    } catch (const PkgIOException& error) {
        const PkgException& base = error;
        EXPECT_EQ(base.getErrorCode(), 9);
    }
}

} // namespace
} // namespace pkg
