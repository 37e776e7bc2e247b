/*
 * Routes the top-level command line. With no arguments it prints help to err and fails; otherwise
 * it handles --help and --version itself. It then finds the named subcommand in commands() and
 * hands over the remaining arguments through a CommandContext. "help CMD ARGS" is rewritten as CMD
 * ARGS --help.
 */
#include "Dispatcher.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "Command.h"
#include "ExitCodes.h"

namespace ostrelctl {

namespace {

constexpr const char* kVersion = "4.0.0";

void printHelp(std::ostream& out, const std::string& program)
{
    out << "Usage: " << program << " <command> [arguments]\n"
        << "       " << program << " <command> --help\n\n"
        << "Commands:\n";
    for (const Command& command : commands()) {
        std::string name = command.name;
        // Pads each name to at least 16 columns with at least one space: "ping" becomes 16
        // characters, while a 20-character name gets one trailing space.
        name.resize(std::max<std::size_t>(name.size() + 1, 16), ' ');
        out << "  " << name << command.summary << "\n";
    }
    out << "  help <command>  the help of one command\n\n"
        << "Options:\n"
        << "  --help       this text\n"
        << "  --version    the version of " << program << "\n\n"
        << kExitCodeHelp;
}

const Command* find(const std::string& name)
{
    for (const Command& command : commands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

} // namespace

int dispatch(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    const std::string program = "ostrelctl";
    if (argc < 2) {
        printHelp(err, program);
        return kExitUsage;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        printHelp(out, program);
        return kExitOk;
    }
    if (first == "--version") {
        out << program << " " << kVersion << "\n";
        return kExitOk;
    }
    CommandContext context{{}, out, err, program};
    if (first == "help") {
        if (argc < 3) {
            printHelp(out, program);
            return kExitOk;
        }
        first = argv[2];
        context.arguments.push_back("--help");
        // Each argument is inserted before the final element, so "--help" stays last: "help pkg a
        // b" gives pkg the arguments ["a", "b", "--help"].
        for (int i = 3; i < argc; ++i)
            context.arguments.insert(context.arguments.end() - 1, argv[i]);
    } else {
        for (int i = 2; i < argc; ++i)
            context.arguments.push_back(argv[i]);
    }
    const Command* command = find(first);
    if (!command) {
        err << program << ": unknown command \"" << first << "\" (see " << program << " --help)\n";
        return kExitUsage;
    }
    return command->run(context);
}

} // namespace ostrelctl
