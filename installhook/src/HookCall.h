#pragma once
// The dispatcher's five arguments, gathered for the duration of one call.
// Handlers use only the log.

#include <cstdint>

#include <ostrel/installhook.h>

namespace installhook {

struct HookCall {
    void* context;
    uint32_t entry;
    int32_t mode;
    uint32_t value;
    ZVInstallerLogProc log;

    // Formats like printf into 512 bytes (longer texts are cut at 511
    // characters) and passes the text to the installer's log, when it gave one.
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

}
