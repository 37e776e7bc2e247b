#pragma once
// Why the last call of this thread into the library failed, in words; what
// ZAM_getLastError hands out. Each exported call starts by clearing it.

#include <string>

namespace ostrel_zam {

void SetLastError(std::string text);
void ClearLastError();
const char* LastError();

}
