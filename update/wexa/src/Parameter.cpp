#include "wexa/Parameter.h"

#include "ErrorTexts.h"
#include "wexa/HttpException.h"

namespace wexa {

std::size_t Parameter::readChunk(char* buffer, std::size_t capacity)
{
    std::istream* stream = getStream();
    if (!stream || capacity == 0)
        return 0;
    stream->read(buffer, static_cast<std::streamsize>(capacity));
    const auto count = static_cast<std::size_t>(stream->gcount());
    // A short read only sets eof; anything else is a broken stream, which must
    // not pass for the end of the body.
    if (stream->bad() || (stream->fail() && !stream->eof()))
        throw HttpException(texts::kStreamReadFailed);
    return count;
}

bool Parameter::seekTo(std::int64_t offset)
{
    std::istream* stream = getStream();
    if (!stream)
        return false;
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    return !stream->fail();
}

} // namespace wexa
