#include "ExecLine.h"

namespace ostrel::pellum {

bool SplitWords(const std::string& line, std::vector<std::string>& words)
{
    words.clear();
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size()
                && (line[i + 1] == '"' || line[i + 1] == '`' || line[i + 1] == '$' || line[i + 1] == '\\')) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (quoted)
        return false;
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

std::vector<std::string> ExpandFieldCodes(const std::vector<std::string>& words, const std::vector<std::string>& files)
{
    std::vector<std::string> expanded;
    for (const std::string& word : words) {
        if (word == "%F" || word == "%U") {
            expanded.insert(expanded.end(), files.begin(), files.end());
            continue;
        }
        if (word == "%f" || word == "%u") {
            if (!files.empty())
                expanded.push_back(files.front());
            continue;
        }
        std::string result;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%') {
                result += word[i];
                continue;
            }
            if (i + 1 == word.size())
                break; // A lone "%" at the end is dropped.
            char code = word[++i];
            if (code == '%')
                result += '%';
            else if ((code == 'f' || code == 'u' || code == 'F' || code == 'U') && !files.empty())
                result += files.front();
        }
        // A word that was only a dropped code disappears.
        if (!result.empty() || word.empty())
            expanded.push_back(result);
    }
    return expanded;
}

}
