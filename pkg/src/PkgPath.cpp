/*
 * Turns slash-separated paths into keys. Leading slashes are dropped, folder keys end in one
 * slash, and a relative path is resolved against a base by walking its steps, with "." ignored and
 * ".." removing the last step.
 */
#include "pkg/PkgPath.h"

#include <vector>

namespace pkg::PkgPath {

std::string key(std::string_view path)
{
    // Only leading slashes go: "//a/b" gives "a/b", while an empty or all-slash path gives an
    // empty key.
    std::size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos)
        return {};
    return std::string(path.substr(start));
}

std::string directoryKey(std::string_view path)
{
    std::string result = key(path);
    // An empty key stays empty rather than becoming "/".
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result;
}

std::string parentOf(std::string_view name)
{
    std::string_view trimmed = name;
    // A trailing slash is ignored, so "a/b/" and "a/b" both give "a/"; a top-level name gives an
    // empty string.
    if (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(trimmed.substr(0, slash + 1));
}

bool resolve(std::string_view base, std::string_view path, std::string& result)
{
    std::vector<std::string_view> steps;
    auto walk = [&steps](std::string_view text) {
        std::size_t position = 0;
        while (position <= text.size()) {
            std::size_t slash = text.find('/', position);
            std::string_view step = text.substr(position, slash == std::string_view::npos ? slash : slash - position);
            // A ".." with no step left to remove fails the whole resolve, so a path can never
            // climb above the root.
            if (step == "..") {
                if (steps.empty())
                    return false;
                steps.pop_back();
            } else if (!step.empty() && step != ".") {
                steps.push_back(step);
            }
            if (slash == std::string_view::npos)
                break;
            position = slash + 1;
        }
        return true;
    };
    // A path starting with a slash ignores base entirely.
    bool fromRoot = !path.empty() && path.front() == '/';
    if (!fromRoot && !walk(base))
        return false;
    if (!walk(path))
        return false;
    std::string joined;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            joined += '/';
        joined += steps[i];
    }
    // Only a non-empty result keeps the path's trailing slash, so resolving "/" gives "" rather
    // than "/".
    bool isFolder = !path.empty() && path.back() == '/' && !joined.empty();
    if (isFolder)
        joined += '/';
    result = std::move(joined);
    return true;
}

} // namespace pkg::PkgPath
