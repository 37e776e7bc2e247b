/*
 * Each runner forks a child that sets its environment, loads the library, calls one function and
 * exits with that function's result, while the parent reads the child's log lines from a pipe and
 * waits for it. Because the library is loaded only in the child, every test starts from a fresh
 * load, and a crash shows up as a result of -1 instead of ending the test process.
 */
#include "HookRunner.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <ostrel/installhook.h>

#ifndef OSTREL_INSTALLHOOK_LIBRARY
#error "OSTREL_INSTALLHOOK_LIBRARY names the library under test"
#endif

namespace hooktest {

namespace {

// The child's exit code when the library or symbol cannot be found, kept apart from the hook's own
// results 0, 3 and 4.
constexpr int kChildFailed = 120;

// The pipe's write end, set only in the child, where CollectLine writes.
int g_logDescriptor = -1;

void WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void CollectLine(const char* message)
{
    WriteAll(g_logDescriptor, message, std::strlen(message));
    WriteAll(g_logDescriptor, "\n", 1);
}

void* Symbol(const char* name)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency gives a null handle
    // and then kChildFailed.
    void* library = dlopen(OSTREL_INSTALLHOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return library ? dlsym(library, name) : nullptr;
}

// Runs `body` in a child whose log lines go to a pipe; the child's exit code
// is the body's result.
HookRun InChild(const Environment& environment, const std::function<int()>& body)
{
    HookRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    // Flushed before fork so that output still buffered is not written twice, once by each
    // process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        g_logDescriptor = pipeEnds[1];
        // The test process's own values never reach the hook; only the names listed in environment
        // are set.
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("SUDO_UID");
        for (const auto& [name, value] : environment) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // _exit skips atexit handlers and static destructors, which belong to the parent's copy of
        // the process.
        _exit(body());
    }
    // The parent closes its write end so that read sees end of file once the child's copy closes
    // at exit.
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    // A failed fork, or a child killed by a signal, leaves result at -1.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return run;
    run.result = WEXITSTATUS(status);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

}

HookRun RunHookProc(uint32_t entry, int32_t mode, const Environment& environment, LogMode logMode)
{
    return InChild(environment, [&] {
        using Proc = int (*)(void*, uint32_t, int32_t, uint32_t, ZVInstallerLogProc);
        auto proc = reinterpret_cast<Proc>(Symbol("ZVInstallerCustomHookProc"));
        if (!proc)
            return kChildFailed;
        int context = 0;
        // The context points at a local int and is not used by the hook's handlers.
        return proc(&context, entry, mode, 0xfeedu, logMode == LogMode::Collect ? CollectLine : nullptr);
    });
}

HookRun RunHookProcOnAThreadThatOutlivesTheLibrary(uint32_t entry, int32_t mode, const Environment& environment)
{
    return InChild(environment, [&] {
        void* library = dlopen(OSTREL_INSTALLHOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        using Proc = int (*)(void*, uint32_t, int32_t, uint32_t, ZVInstallerLogProc);
        auto proc = library ? reinterpret_cast<Proc>(dlsym(library, "ZVInstallerCustomHookProc")) : nullptr;
        if (!proc)
            return kChildFailed;
        std::mutex lock;
        std::condition_variable changed;
        bool called = false;
        bool closed = false;
        int result = kChildFailed;
        // After the hook returns, the thread waits until the main thread has closed the library,
        // so its exit, with any per-thread cleanup it runs, comes after dlclose.
        std::thread caller([&] {
            int context = 0;
            int answer = proc(&context, entry, mode, 0xfeedu, CollectLine);
            std::unique_lock guard(lock);
            result = answer;
            called = true;
            changed.notify_all();
            changed.wait(guard, [&] { return closed; });
        });
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return called; });
            dlclose(library);
            closed = true;
            changed.notify_all();
        }
        caller.join(); // The thread ends here, after the library was closed.
        return result;
    });
}

int RunSessionFunction(const char* name)
{
    return InChild({}, [&] {
        auto function = reinterpret_cast<int (*)()>(Symbol(name));
        return function ? function() : kChildFailed;
    }).result;
}

std::vector<std::string> ExportedFunctions()
{
    std::vector<std::string> names;
    std::string command = std::string("nm -D --defined-only '") + OSTREL_INSTALLHOOK_LIBRARY + "'";
    FILE* listing = popen(command.c_str(), "r");
    if (!listing)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, listing)) {
        // "<address> <type> <name>": functions are of type T.
        std::istringstream fields(line);
        std::string address, type, name;
        // T and t are text symbols and W weak ones, so defined functions of either binding are
        // counted.
        if (fields >> address >> type >> name && (type == "T" || type == "t" || type == "W"))
            names.push_back(name);
    }
    pclose(listing);
    return names;
}

}
