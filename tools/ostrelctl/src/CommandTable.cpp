#include "Command.h"

#include "AgentCommands.h"
#include "AppsCommand.h"
#include "ChannelCommand.h"
#include "PkgCommand.h"
#include "StatusCommand.h"
#include "ZamCommand.h"

namespace ostrelctl {

// To add a subcommand, give it a source file of its own exposing one
// Command (like pkgCommand()), list the file in CMakeLists.txt and add it here.
const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        pingCommand(),
        sendCommand(),
        listenCommand(),
        checkUpdatesCommand(),
        appsCommand(),
        statusCommand(),
        pkgCommand(),
        zamCommand(),
        channelCommand(),
    };
    return table;
}

} // namespace ostrelctl
