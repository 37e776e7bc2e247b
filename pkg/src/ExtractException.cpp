/*
 * Builds messages for refused extractions from a reason code, the entry name and an optional
 * detail. The exception keeps the reason and the name next to the composed text, so callers can
 * inspect them without parsing the message.
 */
#include "pkg/ExtractException.h"

namespace pkg {

const char* extractErrorText(ExtractError error) noexcept
{
    switch (error) {
    case ExtractError::EmptyName: return "its name is empty";
    case ExtractError::UnsafeCharacter: return "its name holds a NUL, control character or backslash";
    case ExtractError::AbsolutePath: return "its name is an absolute path";
    case ExtractError::ParentStep: return "its name climbs out of the target folder with \"..\"";
    case ExtractError::NameTooLong: return "its name is too long";
    case ExtractError::SymbolicLink: return "it is a symbolic link";
    case ExtractError::DuplicateName: return "another entry has the same name";
    case ExtractError::PathConflict: return "it needs a file and a folder of the same name";
    case ExtractError::EntryTooLarge: return "it expands beyond the size limit of one entry";
    case ExtractError::TotalTooLarge: return "the archive expands beyond the limit for all entries";
    case ExtractError::RatioTooHigh: return "it expands beyond the compression ratio limit";
    case ExtractError::TooManyEntries: return "the archive holds more entries than the limit";
    case ExtractError::UnsafeTarget: return "writing it would follow a symbolic link in the target folder";
    }
    // Reached only for a value outside the listed reasons, such as one cast from an integer.
    return "it is not safe to extract";
}

ExtractException::ExtractException(ExtractError reason, std::string entryName, const std::string& detail)
    : PkgException(compose(reason, entryName, detail)), m_reason(reason), m_entryName(std::move(entryName))
{
}

std::string ExtractException::compose(ExtractError reason, const std::string& entryName, const std::string& detail)
{
    // An empty entry name means the whole archive is refused; e.g. TooManyEntries with the detail
    // "more than 10" reads "Refusing archive: the archive holds more entries than the limit (more
    // than 10)".
    std::string text = entryName.empty() ? std::string("Refusing archive: ")
                                         : "Refusing entry \"" + entryName + "\": ";
    text += extractErrorText(reason);
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

} // namespace pkg
