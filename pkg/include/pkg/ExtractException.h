#pragma once

#include <string>

#include "pkg/PackageException.h"

namespace pkg {

// Why an extraction refused an archive or an entry.
enum class ExtractError : int {
    EmptyName = 1,
    UnsafeCharacter,   // NUL, control character or backslash in a name
    AbsolutePath,
    ParentStep,        // a ".." step
    NameTooLong,
    SymbolicLink,
    DuplicateName,
    PathConflict,      // a file where a folder is needed, or the other way round
    EntryTooLarge,
    TotalTooLarge,
    RatioTooHigh,
    TooManyEntries,
    UnsafeTarget,      // a symbolic link or other non-folder in the target tree
};

// The fixed text of a reason.
const char* extractErrorText(ExtractError error) noexcept;

// An archive or entry refused by the extractor. It is a PackageException
// made from a plain message (code 50): what() reads
// "Refusing entry \"<name>\": <reason text>" (or "Refusing archive: ...").
class ExtractException : public PkgException {
public:
    ExtractException(ExtractError reason, std::string entryName, const std::string& detail = {});

    ExtractError reason() const noexcept { return m_reason; }
    const std::string& entryName() const noexcept { return m_entryName; }

private:
    static std::string compose(ExtractError reason, const std::string& entryName, const std::string& detail);

    ExtractError m_reason;
    std::string m_entryName;
};

} // namespace pkg
