#pragma once

#include "wexa/Forward.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wexa {

// Turns a response body of some content type into the caller's objects.
// Registering one marks responses of its content type as parseable, which is
// what the optional UTF-8 check of response bodies looks at.
class ResponseParser {
public:
    virtual ~ResponseParser() = default;
    virtual void parse(const HttpResponse& response) = 0;
};

// Process-wide map from content-type prefix to parser; empty unless a caller
// registers one. Safe to use from several threads.
class ResponseParserRegistry {
public:
    static void registerParser(const std::string& contentTypePrefix, std::shared_ptr<ResponseParser> parser);
    static void unregisterParser(const std::string& contentTypePrefix);
    // The parser whose prefix begins `contentType` (the longest such prefix),
    // or null.
    static std::shared_ptr<ResponseParser> find(const std::string& contentType);

private:
    static std::mutex s_mutex;
    static std::vector<std::pair<std::string, std::shared_ptr<ResponseParser>>> s_parsers;
};

} // namespace wexa
