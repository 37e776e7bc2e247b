#pragma once

#include "wexa/Parameter.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

namespace wexa {

// Data read from a stream: a file part of a multipart form, or the body of a
// PUT (or single-parameter POST) upload.
class StreamParameter : public Parameter {
public:
    // Borrows `stream`: it must outlive every perform() that sends it.
    StreamParameter(std::istream& stream, std::int64_t size, std::string fileName, std::string contentType);
    // Owns `stream`.
    StreamParameter(std::unique_ptr<std::istream> stream, std::int64_t size, std::string fileName,
                    std::string contentType);

    // Opens `path` for reading; its size and file name come from the file.
    // Throws HttpException when the file cannot be opened.
    static std::unique_ptr<StreamParameter> fromFile(const std::filesystem::path& path, std::string contentType);

    bool isNull() const override { return false; }
    bool isMultipart() const override { return true; }
    std::string getStringValue() const override { return m_fileName; }
    std::string getContentType() const override { return m_contentType; }
    std::istream* getStream() override { return m_stream; }
    std::string getFileName() const override { return m_fileName; }
    std::int64_t getSize() const override { return m_size; }

private:
    std::unique_ptr<std::istream> m_ownedStream;
    std::istream* m_stream;
    std::int64_t m_size;
    std::string m_fileName;
    std::string m_contentType;
};

} // namespace wexa
