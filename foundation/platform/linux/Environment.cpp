/*
 * Gives access to the process's arguments, executable path, environment variables, working
 * directory, real user and standard streams on Linux. KeepArguments runs from an .init_array entry
 * before main and keeps a copy of the argument vector. ProcessArguments serves that copy, or reads
 * /proc/self/cmdline when no copy was kept. Most other functions wrap one libc call, retrying with
 * a doubled buffer where the result may not fit. They report failures as SysResult or SysStatus,
 * carrying errno and the call's name.
 */
#include "../Environment.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace kqfoundation::platform {

namespace {

// Plain pointers, so that nothing needs constructing before the runtime
// calls KeepArguments.
int g_argumentCount = 0;
// Stays null until KeepArguments has copied every string; ProcessArguments treats null as no copy
// kept.
char** g_arguments = nullptr;

// The C runtime calls the functions of .init_array with the program's
// argument count, argument vector and environment, in executables and shared
// libraries alike. The strings are copied: programs rearrange their vector
// (option parsers remove what they consumed) and may overwrite it.
void KeepArguments(int count, char** vector, char**)
{
    if (count <= 0 || !vector)
        return;
    // count + 1 slots: calloc zeroes them, so the slot after the last copied string is a null
    // terminator.
    auto** copy = static_cast<char**>(calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    if (!copy)
        return;
    int kept = 0;
    // Stops at the first null entry, so `kept` may be smaller than `count`.
    for (; kept < count && vector[kept]; ++kept) {
        copy[kept] = strdup(vector[kept]);
        if (!copy[kept])
            return; // Out of memory this early: fall back to the kernel's copy.
    }
    // Published only after every string was copied, so a partial copy is never seen.
    g_arguments = copy;
    g_argumentCount = kept;
}

// The section attribute places this pointer among the functions the runtime calls at start-up;
// `used` keeps the compiler from dropping it as unreferenced.
__attribute__((section(".init_array"), used)) void (*g_keepArguments)(int, char**, char**) = KeepArguments;

bool ReadCommandLine(std::vector<std::string>& arguments)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in)
        return false;
    // The file holds the arguments each followed by a NUL.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return false;
    std::size_t start = 0;
    // For the bytes "a\0bc\0": end 1 gives "a" and start 2; end 4 gives "bc" and start 5, which
    // equals the size and ends the loop, so the final NUL adds no empty argument.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return true;
}

}

bool ProcessArguments(std::vector<std::string>& arguments)
{
    arguments.clear();
    // The kept copy still holds the arguments as the runtime passed them, even after the program
    // rearranged or overwrote its vector.
    if (g_arguments) {
        for (int i = 0; i < g_argumentCount; ++i)
            arguments.emplace_back(g_arguments[i]);
        return true;
    }
    return ReadCommandLine(arguments);
}

SysResult<std::string> ExecutablePath()
{
    std::string buffer(256, '\0');
    while (true) {
        // readlink neither terminates nor reports a cut; a length equal to the buffer size may be
        // cut, so the buffer doubles, 256 to 512 and so on, until the length is smaller.
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return SysResult<std::string>::Fail(errno, "readlink");
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return SysResult<std::string>::Ok(buffer);
        }
        buffer.resize(buffer.size() * 2); // Possibly cut: try again with more room.
    }
}

int ProcessId()
{
    return static_cast<int>(getpid());
}

bool GetVariable(const char* name, std::string& value)
{
    const char* found = getenv(name);
    if (!found)
        return false;
    // Copied at once into `value`.
    value = found;
    return true;
}

SysStatus SetVariable(const char* name, const char* value, bool overwrite)
{
    if (setenv(name, value, overwrite ? 1 : 0) != 0)
        return SysStatus::Fail(errno, "setenv");
    return SysStatus::Ok();
}

SysStatus UnsetVariable(const char* name)
{
    if (unsetenv(name) != 0)
        return SysStatus::Fail(errno, "unsetenv");
    return SysStatus::Ok();
}

std::vector<std::string> EnvironmentEntries()
{
    std::vector<std::string> entries;
    // environ may be null, which yields an empty list.
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

SysResult<std::string> WorkingDirectory()
{
    std::string buffer(1024, '\0');
    // ERANGE means only that the buffer is too small: it doubles from 1024 until the path fits;
    // any other error ends the call.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return SysResult<std::string>::Fail(errno, "getcwd");
        buffer.resize(buffer.size() * 2);
    }
    // Trims the buffer to the text getcwd wrote, before its terminator.
    buffer.resize(std::strlen(buffer.c_str()));
    return SysResult<std::string>::Ok(buffer);
}

SysStatus ChangeDirectory(const char* path)
{
    if (chdir(path) != 0)
        return SysStatus::Fail(errno, "chdir");
    return SysStatus::Ok();
}

UserRecord RealUser()
{
    UserRecord record;
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when it has no suggestion; 4096 is then the starting size, doubled on
    // each ERANGE.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry {};
    passwd* result = nullptr;
    int error;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // Success with a null result means the user id has no entry; `found` then stays false.
    if (error == 0 && result) {
        record.found = true;
        record.name = entry.pw_name ? entry.pw_name : "";
        record.home = entry.pw_dir ? entry.pw_dir : "";
    }
    return record;
}

unsigned RealUserId()
{
    return static_cast<unsigned>(getuid());
}

bool SessionLoginName(std::string& name)
{
    char buffer[256];
    if (getlogin_r(buffer, sizeof buffer) != 0)
        return false;
    name = buffer;
    // An empty name counts as no name.
    return !name.empty();
}

SysStatus RedirectStandardStream(StandardStream stream, const char* path, const char* mode)
{
    FILE* target = stream == StandardStream::kInput ? stdin : stream == StandardStream::kOutput ? stdout : stderr;
    // Open first and move the descriptor over, so that a failure leaves the
    // stream as it was (freopen would have closed it already).
    FILE* opened = fopen(path, mode);
    if (!opened)
        return SysStatus::Fail(errno, "freopen");
    if (stream == StandardStream::kInput)
        __fpurge(target); // Buffered input belongs to the old file.
    else
        fflush(target);
    int result;
    // dup2 onto the stream's own descriptor keeps both its FILE object and its descriptor number,
    // so other code holding either one follows the redirect. EINTR is retried.
    do
        result = dup2(fileno(opened), fileno(target));
    while (result < 0 && errno == EINTR);
    // Saved before fclose, which may overwrite errno.
    int error = errno;
    fclose(opened);
    if (result < 0)
        return SysStatus::Fail(error, "freopen");
    // Clears end-of-file and error flags left over from the old file.
    clearerr(target);
    return SysStatus::Ok();
}

}
