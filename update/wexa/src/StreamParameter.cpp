/*
 * Wraps an input stream with its size, file name and content type as a request parameter. The
 * stream is either borrowed, and must then outlive the parameter, or owned through m_ownedStream.
 * fromFile opens and owns a binary file, named by its last path component.
 */
#include "wexa/StreamParameter.h"

#include "ErrorTexts.h"
#include "wexa/HttpException.h"

#include <fstream>
#include <system_error>
#include <utility>

namespace wexa {

StreamParameter::StreamParameter(std::istream& stream, std::int64_t size, std::string fileName,
                                 std::string contentType)
    : m_stream(&stream)
    , m_size(size)
    , m_fileName(std::move(fileName))
    , m_contentType(std::move(contentType))
{
}

StreamParameter::StreamParameter(std::unique_ptr<std::istream> stream, std::int64_t size, std::string fileName,
                                 std::string contentType)
    : m_ownedStream(std::move(stream))
    , m_stream(m_ownedStream.get())
    , m_size(size)
    , m_fileName(std::move(fileName))
    , m_contentType(std::move(contentType))
{
}

std::unique_ptr<StreamParameter> StreamParameter::fromFile(const std::filesystem::path& path,
                                                           std::string contentType)
{
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    std::error_code error;
    // The error_code overload keeps a missing file from throwing filesystem_error; a failed open
    // and a failed size lookup both end in HttpException with the path appended.
    const auto size = std::filesystem::file_size(path, error);
    if (!*file || error)
        throw HttpException(texts::kCannotOpenFile + path.string());
    return std::make_unique<StreamParameter>(std::move(file), static_cast<std::int64_t>(size),
                                             path.filename().string(), std::move(contentType));
}

} // namespace wexa
