// The main of the launcher tests: every case runs in a process of its own.
// The library keeps one connection owner per process and Terminate2 ends it
// for good, so a case that follows another in the same process would meet a
// terminated library. ctest already runs one case per process; run directly,
// the program starts itself once per selected case and sums up.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr const char* kOneCase = "OSTREL_TEST_ONE_CASE";

// The cases the arguments select, as "Suite.Name", from --gtest_list_tests.
std::vector<std::string> SelectedCases(int argc, char** argv)
{
    std::string command = "'" + std::string(argv[0]) + "'";
    for (int i = 1; i < argc; ++i)
        command += " '" + std::string(argv[i]) + "'";
    command += " --gtest_list_tests";
    std::vector<std::string> cases;
    FILE* list = popen(command.c_str(), "r");
    if (!list)
        return cases;
    std::string suite;
    char line[1024];
    while (std::fgets(line, sizeof line, list)) {
        std::string text(line);
        text = text.substr(0, text.find_first_of("#\n"));
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text.empty())
            continue;
        if (text[0] != ' ')
            suite = text;
        else
            cases.push_back(suite + text.substr(text.find_first_not_of(' ')));
    }
    pclose(list);
    return cases;
}

int RunCase(int argc, char** argv, const std::string& name)
{
    pid_t child = fork();
    if (child == 0) {
        setenv(kOneCase, "1", 1);
        std::vector<char*> arguments(argv, argv + argc);
        std::string filter = "--gtest_filter=" + name;
        arguments.push_back(filter.data());
        arguments.push_back(nullptr);
        execv("/proc/self/exe", arguments.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}

int main(int argc, char** argv)
{
    // The arguments as given: InitGoogleTest takes its own flags out.
    std::vector<char*> given(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv(kOneCase) || GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    int givenCount = static_cast<int>(given.size());
    std::vector<std::string> cases = SelectedCases(givenCount, given.data());
    if (cases.size() <= 1)
        return RUN_ALL_TESTS();
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        if (RunCase(givenCount, given.data(), name) != 0)
            failed.push_back(name);
    }
    std::printf("\n%zu cases, each in a process of its own: %zu failed\n", cases.size(), failed.size());
    for (const std::string& name : failed)
        std::printf("  FAILED %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}
