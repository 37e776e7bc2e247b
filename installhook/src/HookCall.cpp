/*
 * Formats one message on the stack and passes it to the installer's log callback, if the installer
 * gave one.
 */
#include "HookCall.h"

#include <cstdarg>
#include <cstdio>

namespace installhook {

namespace {

constexpr size_t kMessageBytes = 512;

}

void HookCall::Log(const char* format, ...) const
{
    if (!log)
        return;
    char message[kMessageBytes];
    va_list arguments;
    va_start(arguments, format);
    // Overlong text is silently cut; only a negative result drops the message.
    int length = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    try {
        log(message);
    } catch (...) {
        // A callback that throws loses its message, not the installation.
    }
}

}
