/*
 * Finds running processes of the current user by their executable, and starts programs fully
 * detached from the caller. Both lookups walk the numeric entries of /proc and read each one's exe
 * link, stopping at the first match in directory order. A launch forks twice, so the program ends
 * up in its own session rather than as a child of this process. A close-on-exec pipe tells the
 * caller whether chdir and exec succeeded.
 */
#include "../Processes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace ostrel::pellum::platform {

namespace {

// Resolves links and "." or ".." parts; gives empty when the path does not exist or cannot be
// resolved, so callers treat empty as no match.
std::string Canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return {};
    return resolved;
}

// The executable of a process of this user, or empty (other users, ended
// processes and kernel threads have none to read).
std::string ExecutableOfProcess(const char* pid)
{
    std::string folder = std::string("/proc/") + pid;
    struct stat info;
    // The owner of the /proc folder is compared with the real user id, which keeps the search to
    // processes this user runs.
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid())
        return {};
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length; one byte
    // of the buffer is left spare.
    ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    return std::string(target, static_cast<std::size_t>(length));
}

template<class Match> pid_t FindFirst(Match match)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(proc)) {
        // Only names starting with 1 to 9 are taken as process ids; ".", ".." and named entries
        // such as "self" are skipped.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::string executable = ExecutableOfProcess(entry->d_name);
        if (!executable.empty() && match(executable)) {
            // Only the first match is returned, and the order is that of readdir, not of process
            // ids.
            found = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// In the launched process, before exec: only async-signal-safe calls.
void ResetProcessState()
{
    sigset_t none;
    sigemptyset(&none);
    // The blocked-signal mask and the handlers are inherited through fork; the program starts with
    // no signal blocked and every signal at its default action.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    // A fixed umask of 022 replaces whatever mask the agent had set.
    umask(022);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // When /dev/null itself opened as 0, 1 or 2, it is now one of the standard descriptors and
        // must stay open.
        if (null > 2)
            close(null);
    }
}

}

pid_t FindProcess(const std::string& program)
{
    std::string wanted = Canonical(program);
    if (wanted.empty())
        return -1;
    // Matching is on the canonical path, so a program given through a link still matches the
    // executable that /proc reports.
    return FindFirst([&](const std::string& executable) { return executable == wanted; });
}

pid_t FindProcessByName(const std::string& name)
{
    if (name.empty())
        return -1;
    return FindFirst([&](const std::string& executable) {
        std::size_t slash = executable.rfind('/');
        // Compares the part after the last "/" with the whole name: "/usr/bin/tool" matches "tool"
        // but not "too".
        return executable.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
    });
}

bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder)
{
    // Everything the new processes need is made before fork.
    std::vector<char*> argv;
    // argv points into `arguments`, which stays alive for the whole call; `program` is the path
    // executed, while argv[0] is whatever the caller put first.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const char* path = program.c_str();
    const char* workingFolder = folder.empty() ? nullptr : folder.c_str();
    // The grandchild reports a failed exec here; a successful one closes it.
    int report[2];
    // Both ends close on exec, so a successful exec in the grandchild leaves no writer, and the
    // parent's read then sees end of file.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    pid_t child = ::fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        // setsid puts the intermediate child, and with it the grandchild, in a new session with no
        // controlling terminal.
        setsid();
        pid_t grandchild = fork();
        // The intermediate child exits at once, with 1 when the second fork failed; the grandchild
        // is reparented and is never waited for here.
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        ResetProcessState();
        // No descriptor of the agent (sockets, logs) reaches the program.
        int keep = report[1];
        if (keep < 3) {
            // F_DUPFD_CLOEXEC gives the lowest free descriptor at or above 3 and keeps it
            // close-on-exec, so a successful exec still closes it.
            keep = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
            if (keep < 0)
                _exit(127);
        }
        // A folder that cannot be entered fails the launch: the program
        // would otherwise run somewhere it was not meant to.
        if (workingFolder && chdir(workingFolder) != 0) {
            int error = errno;
            ssize_t written = write(keep, &error, sizeof error);
            (void)written;
            _exit(127);
        }
        // Marks every descriptor from 3 up close-on-exec; when close_range fails, the loop does
        // the same up to 4095.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 4096; ++fd) {
                if (fd != keep)
                    fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        execv(path, argv.data());
        int error = errno;
        ssize_t written = write(keep, &error, sizeof error);
        (void)written;
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    // This reaps the intermediate child, which exits right after forking, so it does not wait for
    // the program itself.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        // Blocks until every write end is closed: the parent's above, the child's at its exit, the
        // grandchild's at exec or exit. 0 bytes means exec succeeded; an errno value means chdir
        // or exec failed.
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return got == 0; // Closed by a successful exec.
}

}
