#include "ZamConfig.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel_zam {

namespace {

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// configuration/ZAMLib.conf above the folder of this library (lib/ → install folder).
std::string DefaultPath()
{
    Dl_info info {};
    if (!::dladdr(reinterpret_cast<void*>(&DefaultPath), &info) || !info.dli_fname)
        return {};
    std::filesystem::path library(info.dli_fname);
    return (library.parent_path().parent_path() / "configuration" / "ZAMLib.conf").string();
}

}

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
    std::string timeout = value("timeout_seconds");
    if (!timeout.empty()) {
        long seconds = std::strtol(timeout.c_str(), nullptr, 10);
        if (seconds > 0)
            config.timeoutSeconds = seconds;
    }
    return config;
}

std::optional<ZamConfig> ZamConfig::Load(bool gmRelease)
{
    const char* configured = std::getenv("OSTREL_ZAM_CONFIG");
    std::string path = configured && *configured ? configured : DefaultPath();
    if (path.empty())
        return std::nullopt;
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    ZamConfig config = FromValues(ParseLines(text.str()), gmRelease);
    if (config.tokenUrl.empty())
        return std::nullopt;
    return config;
}

}
