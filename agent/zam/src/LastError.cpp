/*
 * Keeps one error text per thread, so concurrent callers never see each other's failures.
 */
#include "LastError.h"

namespace ostrel_zam {

namespace {

thread_local std::string t_lastError;

}

void SetLastError(std::string text)
{
    t_lastError = std::move(text);
}

void ClearLastError()
{
    t_lastError.clear();
}

const char* LastError()
{
    return t_lastError.c_str();
}

}
