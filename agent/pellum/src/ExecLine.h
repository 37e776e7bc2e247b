#pragma once
// The Exec line of a desktop entry: its words, its field codes, and the
// argument vectors it expands to.

#include <optional>
#include <string>
#include <vector>

namespace ostrel::pellum {

// A run of characters of one word, with whether it was inside double quotes.
struct ExecPiece {
    std::string text;
    bool quoted = false;
};
using ExecWord = std::vector<ExecPiece>;

// Splits at unquoted blanks; "double quoted" runs may hold blanks, and in
// them a backslash makes the next of " ` $ \ literal. Null for an
// unterminated quote.
std::optional<std::vector<ExecWord>> ParseExecWords(const std::string& line);
// The same with each word's pieces joined. False for an unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words);

// What the file and URL codes of a line ask for.
enum class FileCodes {
    None, // No %f %u %F %U: files given anyway are appended one per process.
    One,  // %f or %u: one process per file.
    All,  // %F or %U: one process for all files.
};

struct ExecCheck {
    bool valid = false;
    FileCodes files = FileCodes::None;
    bool urls = false; // %u or %U rather than %f or %F
    std::string error; // why the line is refused
};
// Refuses a line that holds an unknown field code (or a lone "%" at the
// end), more than one of %f %u %F %U, a field code in its program word, or
// no word at all. The deprecated codes %d %D %n %N %v %m are allowed (and
// dropped when expanded).
ExecCheck CheckExec(const std::vector<ExecWord>& words);

// The values of the codes that do not depend on files.
struct ExecContext {
    std::string icon;      // %i: "--icon" and this, nothing when empty
    std::string name;      // %c: the translated Name
    std::string entryFile; // %k: where the entry was read from
};

// The argument vector of one process: the codes replaced by their values,
// `files` (as the line's code wants them: paths for %f %F, URLs or paths for
// %u %U) taking the place of the file code, or appended as one more word
// when there is none. A code in an unquoted run gives each value its own
// word (the first and last joining the text around the code); in a quoted
// run the values stay in the word, each in single quotes as a shell reads
// them, so that a line like sh -c "tool %f" cannot be made to run a file
// name. A word that was only codes expanding to nothing is dropped; a
// quoted empty word stays.
std::vector<std::string> ExpandExec(const std::vector<ExecWord>& words, const ExecContext& context,
    const std::vector<std::string>& files);

// `text` in single quotes, a single quote inside written as '\''.
std::string ShellQuote(const std::string& text);

}
