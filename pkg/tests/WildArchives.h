#pragma once
// Archives as other writers and tools leave them, made record by record:
// shapes a reader must open although they do not start with an entry or
// carry look-alike records in their comment.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pkg::test {

struct WildArchive {
    const char* name;
    std::string bytes;
    // What it holds, in directory order (name, content).
    std::vector<std::pair<std::string, std::string>> files;
    // Whether python's zipfile reads it too (it takes the first end
    // signature from the end, so look-alikes in a comment defeat it).
    bool pythonReads;
};

// What every shape but the empty one holds, in directory order.
std::vector<std::pair<std::string, std::string>> wildContent();

inline std::ostream& operator<<(std::ostream& out, const WildArchive& archive)
{
    return out << archive.name;
}

// Only an end record: no entries.
std::string emptyArchive();
// The comment is an end record, itself without comment, so that it too
// reaches the end of the file; it names a directory that is not there.
std::string endRecordInComment();
// A text comment with an end signature in the middle.
std::string endRecordInCommentText();
// The comment holds a Zip64 end record, its locator and an end record
// pointing to them; the Zip64 record counts more entries than there are.
std::string zip64RecordsInComment();
// A small program, then an archive whose offsets count from its own start.
std::string dataBeforeArchive();
// The same with Zip64 end records.
std::string dataBeforeZip64Archive();

// Every shape above with its content.
std::vector<WildArchive> wildArchives();

} // namespace pkg::test
