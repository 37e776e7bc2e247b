#pragma once
// The Exec line of a desktop entry: its words and its field codes.

#include <string>
#include <vector>

namespace ostrel::pellum {

// Splits at unquoted blanks; "double quoted" words may hold blanks, and in
// them a backslash makes the next of " ` $ \ literal. False for an
// unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words);

// Expands the field codes of the Exec words: a word that is exactly %F or
// %U becomes all of `files`, exactly %f or %u the first of them (nothing
// when there are none); inside a longer word %f %u %F %U become the first
// file, "%%" becomes "%", and every other code is dropped.
std::vector<std::string> ExpandFieldCodes(const std::vector<std::string>& words, const std::vector<std::string>& files);

}
