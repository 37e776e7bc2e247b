/*
 * Parses the Exec line of a desktop entry into words, checks its field codes and expands it into
 * argument vectors. ParseExecWords splits the line into words made of quoted and unquoted pieces,
 * and SplitWords flattens those pieces. CheckExec checks the codes piece by piece, and ExpandExec,
 * which relies on a line CheckExec accepted, puts values and files in place of the codes. Keeping
 * the pieces apart lets expansion treat a code inside double quotes differently from one outside.
 */
#include "ExecLine.h"

namespace ostrel::pellum {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsFileCode(char code)
{
    return code == 'f' || code == 'u' || code == 'F' || code == 'U';
}

bool IsKnownCode(char code)
{
    switch (code) {
    case 'f': case 'u': case 'F': case 'U': case 'i': case 'c': case 'k': case '%':
    case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
        return true;
    default:
        return false;
    }
}

// Builds the words of one expanded line.
class WordBuilder {
public:
    // Holds a reference to the output vector, which must outlive the builder.
    explicit WordBuilder(std::vector<std::string>& out)
        : m_out(out)
    {
    }
    void Append(const std::string& text)
    {
        m_word += text;
        m_present = m_present || !text.empty();
    }
    void MarkPresent() { m_present = true; }
    // Ends the current word; one that never got text (nor quotes) is dropped.
    void Break()
    {
        if (m_present)
            m_out.push_back(std::move(m_word));
        m_word.clear();
        m_present = false;
    }

private:
    std::vector<std::string>& m_out;
    std::string m_word;
    // Kept apart from the text, so a word can survive while empty: a quoted "" marks it present
    // without adding any text.
    bool m_present = false;
};

}

std::optional<std::vector<ExecWord>> ParseExecWords(const std::string& line)
{
    std::vector<ExecWord> words;
    ExecWord word;
    bool inWord = false;
    bool quoted = false;
    // Consecutive characters of one kind share a piece; a change between quoted and unquoted
    // starts a new one.
    auto piece = [&](bool isQuoted) -> std::string& {
        if (word.empty() || word.back().quoted != isQuoted)
            word.push_back(ExecPiece { std::string(), isQuoted });
        return word.back().text;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size()
                && (line[i + 1] == '"' || line[i + 1] == '`' || line[i + 1] == '$' || line[i + 1] == '\\')) {
                // Example: inside quotes \" gives ", while \a stays as the two characters \a.
                piece(true) += line[++i];
            } else {
                piece(true) += c;
            }
            continue;
        }
        // Blanks inside quotes were handled above, so only unquoted ones split words; outside
        // quotes a backslash is an ordinary character.
        if (IsBlank(c)) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
            // An empty pair of quotes still makes a (quoted, empty) piece.
            word.push_back(ExecPiece { std::string(), true });
        } else {
            piece(false) += c;
        }
    }
    // An opening quote that is never closed makes the whole line unusable.
    if (quoted)
        return std::nullopt;
    if (inWord)
        words.push_back(std::move(word));
    // Example: sh -c "tool %f" gives three words, the last one a single quoted piece "tool %f";
    // "a""b" gives one word of two quoted pieces.
    return words;
}

bool SplitWords(const std::string& line, std::vector<std::string>& words)
{
    // The vector is cleared first, so on failure `words` is left empty.
    words.clear();
    std::optional<std::vector<ExecWord>> parsed = ParseExecWords(line);
    if (!parsed)
        return false;
    for (const ExecWord& word : *parsed) {
        std::string joined;
        for (const ExecPiece& piece : word)
            joined += piece.text;
        words.push_back(std::move(joined));
    }
    return true;
}

ExecCheck CheckExec(const std::vector<ExecWord>& words)
{
    ExecCheck check;
    if (words.empty()) {
        check.error = "the Exec line has no program";
        return check;
    }
    int fileCodes = 0;
    for (std::size_t index = 0; index < words.size(); ++index) {
        for (const ExecPiece& piece : words[index]) {
            const std::string& text = piece.text;
            // A code is read only within one piece: a "%" that ends an unquoted piece right before
            // a quote counts as lone.
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] != '%')
                    continue;
                if (i + 1 == text.size()) {
                    check.error = "a lone % ends a word of the Exec line (a literal % is written %%)";
                    return check;
                }
                char code = text[++i];
                if (!IsKnownCode(code)) {
                    check.error = std::string("the Exec line holds the unknown field code %") + code;
                    return check;
                }
                // %% is still allowed in the program word, where ProgramWord turns it into a
                // literal %.
                if (index == 0 && code != '%') {
                    check.error = "the program word of the Exec line holds a field code";
                    return check;
                }
                if (IsFileCode(code)) {
                    ++fileCodes;
                    // A later file code would overwrite these, but a second file code makes the
                    // line invalid below.
                    check.files = code == 'F' || code == 'U' ? FileCodes::All : FileCodes::One;
                    check.urls = code == 'u' || code == 'U';
                }
            }
        }
    }
    // Every occurrence counts, so "%f %f" is refused as well as "%f %U".
    if (fileCodes > 1) {
        check.error = "the Exec line holds more than one of %f %u %F %U";
        return check;
    }
    check.valid = true;
    return check;
}

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::vector<std::string> ExpandExec(const std::vector<ExecWord>& words, const ExecContext& context,
    const std::vector<std::string>& files)
{
    std::vector<std::string> arguments;
    WordBuilder out(arguments);
    bool sawFileCode = false;
    for (const ExecWord& word : words) {
        for (const ExecPiece& piece : word) {
            if (piece.quoted)
                out.MarkPresent();
            const std::string& text = piece.text;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // A "%" that ends a piece is copied as text; CheckExec refuses such lines before
                // expansion.
                if (text[i] != '%' || i + 1 == text.size()) {
                    out.Append(std::string(1, text[i]));
                    continue;
                }
                char code = text[++i];
                std::vector<std::string> values;
                if (IsFileCode(code)) {
                    sawFileCode = true;
                    values = files;
                } else if (code == 'i' && !context.icon.empty()) {
                    values = { "--icon", context.icon };
                } else if (code == 'c' && !context.name.empty()) {
                    values = { context.name };
                } else if (code == 'k' && !context.entryFile.empty()) {
                    values = { context.entryFile };
                } else if (code == '%') {
                    out.Append("%");
                    continue;
                }
                // Example: "tool %f" with the file /it's gives the single word tool '/it'\''s',
                // which a shell reads as one argument.
                if (piece.quoted) {
                    std::string joined;
                    for (std::size_t v = 0; v < values.size(); ++v) {
                        if (v)
                            joined += ' ';
                        // "--icon" is a word of its own, not a value.
                        joined += code == 'i' && v == 0 ? values[v] : ShellQuote(values[v]);
                    }
                    out.Append(joined);
                    continue;
                }
                // Example: unquoted --file=%fX with files /a and /b gives "--file=/a" and "/bX":
                // the first value joins the text before the code, the last the text after it.
                for (std::size_t v = 0; v < values.size(); ++v) {
                    if (v)
                        out.Break();
                    out.Append(values[v]);
                    out.MarkPresent();
                }
            }
        }
        // Each Exec word ends here; one that expanded to nothing and had no quotes is dropped.
        out.Break();
    }
    // No file code: the file goes last, as a word of its own.
    if (!sawFileCode) {
        // A file code with an empty file list still counts as seen, so nothing is appended then.
        for (const std::string& file : files)
            arguments.push_back(file);
    }
    return arguments;
}

}
