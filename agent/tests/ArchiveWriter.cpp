/*
 * Builds a ZIP archive by running python3's zipfile in a child process, so entry names, including
 * hostile ones, are stored exactly as given. Each entry's bytes go to a temporary file first. The
 * script gets the output path followed by name and file pairs. The archive's bytes are read back
 * before the temporary directory is removed.
 */
#include "ArchiveWriter.h"

#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kqtest {

std::string MakeZip(const ArchiveEntries& entries)
{
    TempDir work;
    std::vector<std::string> arguments { "python3", "-c",
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(2, len(sys.argv), 2):\n"
        "        z.writestr(zipfile.ZipInfo(sys.argv[i]), open(sys.argv[i + 1], 'rb').read())\n",
        work.File("out.zip") };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string data = work.File("entry" + std::to_string(i));
        WriteFileBytes(data, entries[i].second);
        arguments.push_back(entries[i].first);
        arguments.push_back(data);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("python3", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed exec ends the child with status 127, which also lands here and throws.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("python3 zipfile failed");
    return ReadFileBytes(work.File("out.zip"));
}

}
