#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace wexa {

// A request parameter. Plain parameters are URI-encoded into the query string
// or a form body; multipart parameters travel as parts of a multipart form, or,
// when a stream parameter is the only one left, as the whole request body.
class Parameter {
public:
    virtual ~Parameter() = default;

    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // A null parameter is skipped everywhere and interpolates as "".
    virtual bool isNull() const = 0;
    virtual bool isMultipart() const = 0;
    virtual std::string getStringValue() const = 0;

    // Content type of the part when sent in a multipart form.
    virtual std::string getContentType() const { return "text/plain"; }

    // Stream parameters only: the data to send. A null stream means the
    // parameter carries its value as a plain part.
    virtual std::istream* getStream() { return nullptr; }
    virtual std::string getFileName() const { return {}; }
    // Bytes the stream will deliver, or -1 when unknown (sent chunked).
    virtual std::int64_t getSize() const { return -1; }
    // Reads up to `capacity` bytes; returns 0 at the end. Throws
    // HttpException when the stream fails.
    virtual std::size_t readChunk(char* buffer, std::size_t capacity);
    // Repositions the stream so that a retried transfer can resend the body;
    // false when the stream cannot seek.
    virtual bool seekTo(std::int64_t offset);

protected:
    Parameter() = default;
};

} // namespace wexa
