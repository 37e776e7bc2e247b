/*
 * Starts processes in the background. StartDetached forks twice so the program in argv runs in a
 * new session, no longer the caller's child, and reports how the intermediate child ended.
 * ForkProcess wraps fork, and RunAroundFork registers pthread_atfork handlers.
 */
#include "../Processes.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kqfoundation::platform {

namespace {

constexpr int kExecFailed = 71;

// Runs in the forked child of a possibly multithreaded process: only
// async-signal-safe calls from here on.
[[noreturn]] void BecomeDetached(char* const* argv, long descriptorLimit)
{
    // The intermediate child exits right after this second fork, so the caller's waitpid returns
    // at once and only the grandchild calls execv.
    pid_t final = fork();
    if (final < 0)
        _exit(kExecFailed);
    if (final > 0)
        _exit(0);
    setsid();
    // Closes every descriptor above stderr. If close_range fails, it falls back to a loop up to
    // the limit read before forking.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (long descriptor = 3; descriptor < descriptorLimit; ++descriptor)
            close(static_cast<int>(descriptor));
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv);
    _exit(kExecFailed);
}

}

SysResult<int> StartDetached(char* const* argv)
{
    long descriptorLimit = sysconf(_SC_OPEN_MAX);
    if (descriptorLimit <= 0)
        descriptorLimit = 1024;
    pid_t child = fork();
    if (child < 0)
        return SysResult<int>::Fail(errno, "fork");
    if (child == 0)
        BecomeDetached(argv, descriptorLimit);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return SysResult<int>::Ok(errno == ECHILD ? 0 : -1);
    if (WIFEXITED(status))
        return SysResult<int>::Ok(WEXITSTATUS(status));
    // Follows the shell convention: death by signal 9 reports 137.
    if (WIFSIGNALED(status))
        return SysResult<int>::Ok(128 + WTERMSIG(status));
    return SysResult<int>::Ok(-1);
}

SysResult<int> ForkProcess()
{
    pid_t child = fork();
    if (child < 0)
        return SysResult<int>::Fail(errno, "fork");
    return SysResult<int>::Ok(static_cast<int>(child));
}

void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    pthread_atfork(prepare, parent, child);
}

}
