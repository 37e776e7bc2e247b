#include "extract/EntryCopy.h"

#include "pkg/IPkgStream.h"
#include "pkg/PackageException.h"

namespace pkg::extract {

void copyEntryData(IPkgStream& stream, platform::TargetFolder::OutputFile& output, const std::string& name,
                   std::uint64_t size, std::vector<char>& buffer, const std::function<void(std::size_t)>& chunkDone)
{
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        stream.read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(stream.gcount());
        if (got == 0)
            throwPackageIOError(kPkgErrReadingFile, "\"" + name + "\" ends early");
        output.write(buffer.data(), got);
        left -= got;
        if (chunkDone)
            chunkDone(got);
    }
    // Reading one byte more lets the stream check the end of the data and
    // its CRC-32 when the size was reached exactly.
    char extra;
    stream.read(&extra, 1);
    if (stream.gcount() != 0)
        throwPackageError(kPkgErrDecompressing, "\"" + name + "\" is longer than declared");
    stream.close();
}

} // namespace pkg::extract
