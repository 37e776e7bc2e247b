/*
 * Builds the byte images of the wild archive shapes by pairing ArchiveBuilder output with end
 * records written by hand. The shapes are an empty archive, archives whose comment holds an end
 * record, an end signature inside text or Zip64 end records, and archives preceded by a small
 * program. The three entries every non-empty shape holds come from contentBuilder, and wildContent
 * must list the same entries in the same order. wildArchives collects every image with its name,
 * its expected content and whether python reads it.
 */
#include "WildArchives.h"

#include "TestSupport.h"
#include "ZipFixtures.h"

namespace pkg::test {

namespace {

// Repetitive text, stored with method 8 in contentBuilder, so at least one entry goes through
// inflation when it is read.
const std::string kReadme = [] {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + " of a file that other tools packed\n";
    return text;
}();
const std::string kScript = "#!/bin/sh\necho hello\n";

} // namespace

std::vector<std::pair<std::string, std::string>> wildContent()
{
    // This order must follow the add() order in contentBuilder, because the tests compare lists in
    // directory order.
    return {{"mimetype", "application/x-test"}, {"docs/readme.txt", kReadme}, {"bin/run.sh", kScript}};
}

namespace {

ArchiveBuilder contentBuilder()
{
    ArchiveBuilder builder;
    builder.add(RawEntry{.name = "mimetype", .data = "application/x-test"});
    builder.add(RawEntry{.name = "docs/readme.txt", .data = kReadme, .method = 8});
    // The upper 16 bits of the external attributes carry the Unix mode, here a regular file with
    // permissions 0755, which the extraction test checks.
    builder.add(RawEntry{.name = "bin/run.sh", .data = kScript, .externalAttributes = 0100755u << 16});
    return builder;
}

// Writes the 22 fixed bytes of an end record (4+2+2+2+2+4+4+2): the signature, two disk numbers of
// 0, the count for this disk and the total, the directory size, the directory offset and the
// comment length.
std::string endRecord(std::uint16_t count, std::uint32_t directorySize, std::uint32_t directoryOffset,
                      std::uint16_t commentLength)
{
    std::string record;
    appendLittleEndian(record, 0x06054b50, 4);
    appendLittleEndian(record, 0, 2);
    appendLittleEndian(record, 0, 2);
    appendLittleEndian(record, count, 2);
    appendLittleEndian(record, count, 2);
    appendLittleEndian(record, directorySize, 4);
    appendLittleEndian(record, directoryOffset, 4);
    appendLittleEndian(record, commentLength, 2);
    return record;
}

// The text holds the local-header signature bytes, so a reader that takes the first such signature
// as the start of the archive lands inside the program.
const std::string kProgram = std::string("#!/bin/sh\n# PK\x03\x04 is not where the archive starts\nexit 0\n") +
                             std::string(300, '\0');

} // namespace

std::string emptyArchive()
{
    return ArchiveBuilder().build();
}

std::string endRecordInComment()
{
    ArchiveBuilder builder = contentBuilder();
    // The fake record has comment length 0 and fills the real comment, so both end signatures
    // reach the end of the file; the fake one names 1 entry and a 46-byte directory at offset 0,
    // where a local header stands instead.
    builder.comment(endRecord(1, 46, 0, 0));
    return builder.build();
}

std::string endRecordInCommentText()
{
    // The embedded record's comment length of 0x4141 runs far past the end of the file, and its
    // directory at offset 0x20 with size 0x1000 does not exist.
    std::string text = "Packed by hand. " + endRecord(2, 0x1000, 0x20, 0x4141) + " The end.";
    ArchiveBuilder builder = contentBuilder();
    builder.comment(text);
    return builder.build();
}

std::string zip64RecordsInComment()
{
    ArchiveBuilder builder = contentBuilder();
    // The first build only fills in endOffset and directoryOffset; the comment comes after the end
    // record, so the second build keeps the same offsets.
    builder.build();
    // The comment starts right after the real 22-byte end record, so the Zip64 record written
    // first in the comment begins at this offset.
    const std::uint64_t recordOffset = builder.endOffset + 22;
    std::string comment;
    appendLittleEndian(comment, 0x06064b50, 4);
    // The record size counts the bytes after the first 12, giving 44; the two counts of 5 go
    // beyond the 3 real entries, while the directory size and offset are the true ones.
    appendLittleEndian(comment, 44, 8);
    appendLittleEndian(comment, 45, 2);
    appendLittleEndian(comment, 45, 2);
    appendLittleEndian(comment, 0, 4);
    appendLittleEndian(comment, 0, 4);
    appendLittleEndian(comment, 5, 8);
    appendLittleEndian(comment, 5, 8);
    appendLittleEndian(comment, builder.endOffset - builder.directoryOffset, 8);
    appendLittleEndian(comment, builder.directoryOffset, 8);
    // The locator names disk 0, the offset of the Zip64 record above, and 1 disk in total.
    appendLittleEndian(comment, 0x07064b50, 4);
    appendLittleEndian(comment, 0, 4);
    appendLittleEndian(comment, recordOffset, 8);
    appendLittleEndian(comment, 1, 4);
    // The all-ones fields send a reader to the Zip64 records, and a comment length of 0 makes this
    // record end exactly at the end of the file.
    comment += endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    builder.comment(comment);
    return builder.build();
}

std::string dataBeforeArchive()
{
    // The prefix moves every record by the length of kProgram, while the offsets stored in the
    // archive still count from the archive's own start.
    return kProgram + contentBuilder().build();
}

std::string dataBeforeZip64Archive()
{
    ArchiveBuilder builder = contentBuilder();
    std::string bytes = builder.build();
    // The builder is passed after build(), so the offsets it recorded describe exactly these
    // bytes.
    return kProgram + withZip64(bytes, builder, {.totalEntries = 3});
}

std::vector<WildArchive> wildArchives()
{
    return {
        {"empty", emptyArchive(), {}, true},
        {"end_record_in_comment", endRecordInComment(), wildContent(), false},
        {"end_record_in_comment_text", endRecordInCommentText(), wildContent(), false},
        {"zip64_records_in_comment", zip64RecordsInComment(), wildContent(), false},
        {"data_before_archive", dataBeforeArchive(), wildContent(), true},
        {"data_before_zip64_archive", dataBeforeZip64Archive(), wildContent(), true},
    };
}

} // namespace pkg::test
