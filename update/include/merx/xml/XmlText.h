#pragma once
// Text placed into XML written by hand (an element's content or a quoted
// attribute value) stays text: its markup characters become references.

#include <string>

namespace merx::xml {

// "&", "<", ">" and '"' as "&amp;", "&lt;", "&gt;" and "&quot;"; the rest
// unchanged.
std::string EscapeMarkup(const std::string& text);

}
