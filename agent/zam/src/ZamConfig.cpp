/*
 * Turns the identity library's "key = value" file into a ZamConfig, or into a failure text that
 * names the file and the key at fault. Load picks the path from the OSTREL_ZAM_CONFIG environment
 * variable, or else from where this shared object was loaded, and reads the whole file. ParseLines
 * then splits the text into a map, and FromValues picks each key, preferring a "prerelease." key
 * unless gmRelease is set. Last, RefusedEndpoint and IsLoopbackHttp decide which URLs may be used;
 * both judge only the URL text and never resolve a host.
 */
#include "ZamConfig.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel_zam {

namespace {

// Strips spaces, tabs, CR and LF at both ends; an all-blank line becomes empty, which ParseLines
// then skips.
std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // Example: "  a = b \r" has its first non-blank at 2 and its last at 6, so substr(2, 5) gives
    // "a = b".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool HasScheme(const std::string& url, const char* scheme)
{
    size_t length = std::char_traits<char>::length(scheme);
    if (url.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    }
    return true;
}

// configuration/ZAMLib.conf above the folder of this library (lib/ → install folder).
std::string DefaultPath()
{
    // dladdr on a function of this file names the shared object that holds it; without a name the
    // path stays empty, and Load reports that it cannot tell where the file is.
    Dl_info info {};
    if (!::dladdr(reinterpret_cast<void*>(&DefaultPath), &info) || !info.dli_fname)
        return {};
    std::filesystem::path library(info.dli_fname);
    // Example: ".../x/lib/libostrel-zam.so" loses two path parts to give ".../x", then
    // ".../x/configuration/ZAMLib.conf".
    return (library.parent_path().parent_path() / "configuration" / "ZAMLib.conf").string();
}

}

// Lines with no '=' are dropped without a word, and a key given twice keeps its last value.
std::map<std::string, std::string> ZamConfig::ParseLines(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        values[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    return values;
}

ZamConfig ZamConfig::FromValues(const std::map<std::string, std::string>& values, bool gmRelease)
{
    // For a prerelease connection, "prerelease.<key>" wins when present; an absent key yields an
    // empty string, which the rest of the code treats as unset.
    auto value = [&](const std::string& key) {
        if (!gmRelease) {
            auto prerelease = values.find("prerelease." + key);
            if (prerelease != values.end())
                return prerelease->second;
        }
        auto plain = values.find(key);
        return plain == values.end() ? std::string() : plain->second;
    };
    ZamConfig config;
    config.tokenUrl = value("token_url");
    config.revocationUrl = value("revocation_url");
    config.accountsUrl = value("accounts_url");
    config.caFile = value("ca_file");
    config.proxy = value("proxy");
    // Only the exact text "true" turns it on; "yes" or "True" leave it off.
    config.allowInsecureHttp = value("allow_insecure_http") == "true";
    std::string timeout = value("timeout_seconds");
    if (!timeout.empty()) {
        // strtol reads the leading digits and ignores the rest, so "45s" gives 45; "0", "-5" or
        // "abc" give no positive value and the default of 30 stays.
        long seconds = std::strtol(timeout.c_str(), nullptr, 10);
        if (seconds > 0)
            config.timeoutSeconds = seconds;
    }
    return config;
}

std::optional<ZamConfig> ZamConfig::Load(bool gmRelease, std::string& failure)
{
    const char* configured = std::getenv("OSTREL_ZAM_CONFIG");
    // An empty OSTREL_ZAM_CONFIG counts as unset.
    std::string path = configured && *configured ? configured : DefaultPath();
    if (path.empty()) {
        failure = "the identity library cannot tell where its configuration file is (set OSTREL_ZAM_CONFIG)";
        return std::nullopt;
    }
    std::ifstream file(path);
    if (!file) {
        failure = "the identity library's configuration file '" + path + "' cannot be read";
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    // The path is stored after FromValues, so the failure texts below and later users of the
    // config can name the file that was read.
    ZamConfig config = FromValues(ParseLines(text.str()), gmRelease);
    config.path = path;
    // The missing token_url is checked before the https rule, so such a file reports only that,
    // even if it also holds plain-http endpoints.
    if (config.tokenUrl.empty()) {
        failure = "the identity library's configuration file '" + path + "' has no token_url"
            + (gmRelease ? std::string() : std::string(" (nor prerelease.token_url)"));
        return std::nullopt;
    }
    if (std::string refused = config.RefusedEndpoint(); !refused.empty()) {
        failure = refused + " in '" + path + "'";
        return std::nullopt;
    }
    return config;
}

std::string ZamConfig::RefusedEndpoint() const
{
    // When insecure http is allowed, no URL is inspected at all.
    if (allowInsecureHttp)
        return {};
    // Checked in this order, and only the first offending key is reported.
    const std::pair<const char*, const std::string*> endpoints[]
        = { { "token_url", &tokenUrl }, { "revocation_url", &revocationUrl }, { "accounts_url", &accountsUrl } };
    for (const auto& [key, url] : endpoints) {
        // An empty endpoint passes here, because Load alone requires token_url.
        if (url->empty() || IsLoopbackHttp(*url))
            continue;
        if (HasScheme(*url, "https://"))
            continue;
        return std::string(key) + " '" + *url
            + "' is not https: it would send secrets in clear (use https, or set allow_insecure_http = true)";
    }
    return {};
}

bool IsLoopbackHttp(const std::string& url)
{
    if (!HasScheme(url, "http://"))
        return false;
    std::string rest = url.substr(7);
    // The authority ends at the path, query or fragment; user information is not a host.
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string host;
    // A bracketed IPv6 literal passes only as exactly "::1"; an unclosed bracket is refused.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        return host == "::1";
    }
    // Drops the port and lowers the host, so "LocalHost:8080" gives "localhost".
    host = authority.substr(0, authority.find(':'));
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost")
        return true;
    // 127.0.0.0/8 written as four decimal parts.
    int parts = 0;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The digit and length checks come before stoi, so stoi only ever sees 1 to 3 decimal
        // digits.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(part) > 255)
            return false;
        if (parts == 0 && part != "127")
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

}
