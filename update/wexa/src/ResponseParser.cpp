/*
 * Keeps one process-wide list of response parsers keyed by content-type prefix, and every access
 * holds a single static mutex. Registering a prefix that is already listed swaps its parser in
 * place. find returns the parser of the longest prefix the content type starts with, or null.
 */
#include "wexa/ResponseParser.h"

#include <algorithm>

namespace wexa {

std::mutex ResponseParserRegistry::s_mutex;
std::vector<std::pair<std::string, std::shared_ptr<ResponseParser>>> ResponseParserRegistry::s_parsers;

void ResponseParserRegistry::registerParser(const std::string& contentTypePrefix,
                                            std::shared_ptr<ResponseParser> parser)
{
    std::lock_guard lock(s_mutex);
    for (auto& entry : s_parsers) {
        if (entry.first == contentTypePrefix) {
            entry.second = std::move(parser);
            return;
        }
    }
    s_parsers.emplace_back(contentTypePrefix, std::move(parser));
}

void ResponseParserRegistry::unregisterParser(const std::string& contentTypePrefix)
{
    std::lock_guard lock(s_mutex);
    std::erase_if(s_parsers, [&](const auto& entry) { return entry.first == contentTypePrefix; });
}

std::shared_ptr<ResponseParser> ResponseParserRegistry::find(const std::string& contentType)
{
    std::lock_guard lock(s_mutex);
    const std::pair<std::string, std::shared_ptr<ResponseParser>>* best = nullptr;
    for (const auto& entry : s_parsers) {
        // Longest wins: for "text/xml; charset=utf-8" with "text/" and "text/xml" both registered,
        // "text/xml" is chosen; matching is case-sensitive.
        if (contentType.starts_with(entry.first) && (!best || entry.first.size() > best->first.size()))
            best = &entry;
    }
    return best ? best->second : nullptr;
}

} // namespace wexa
