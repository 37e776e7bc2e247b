// ostrel-installhook: calls the installer hook library the way the suite's
// installer does, for installers that cannot load a library themselves (the
// Debian package's maintainer scripts).
//
//   ostrel-installhook <install|reinstall|uninstall> <entry> [--library PATH]
//     entry: presystemcheck, prepayload, postpayload, sessionopen, sessionclose
//
// The library is PROGRAM_FOLDER/../lib/libostrel-installhook.so unless named.
// Each message of the hook is printed on standard output, prefixed with
// "ostrel-installhook: ". For postpayload run as root, the hook looks for the
// support folder of the console user (HOME becomes that user's home), not
// root's. Exit status: the hook's result (0 handled, 3 or 4 refused), 1 when
// the library cannot be loaded, 2 for a usage error.

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>

#include "../platform/LoadedHook.h"
#include "../src/SupportFolderOwner.h"

using kqfoundation::data::IKQString;
using kqfoundation::system::IKQEnvironment;

namespace {

constexpr const char* kPrefix = "ostrel-installhook: ";

void PrintLine(const char* message)
{
    std::printf("%s%s\n", kPrefix, message);
    std::fflush(stdout);
}

int Usage()
{
    std::fprintf(stderr,
        "usage: ostrel-installhook <install|reinstall|uninstall> "
        "<presystemcheck|prepayload|postpayload|sessionopen|sessionclose> [--library PATH]\n");
    return 2;
}

int IndexOf(const char* word, std::initializer_list<const char*> words)
{
    int index = 0;
    for (const char* candidate : words) {
        if (std::strcmp(word, candidate) == 0)
            return index;
        ++index;
    }
    return -1;
}

std::string DefaultLibrary()
{
    kqfoundation::base::AutoReleasePoolScope pool;
    IKQString* folder = kqfoundation::io::IKQPath::Directory(IKQEnvironment::Instance()->MainExecutable());
    return kqfoundation::io::IKQPath::Concat(folder, KQSTR("../lib/libostrel-installhook.so"))->UTF8String();
}

// Root's HOME names root's folders: the hook is to find the console user's.
// That user's own XDG_DATA_HOME cannot be known from here; the default
// applies.
void LookAtTheConsoleUsersHome()
{
    if (getuid() != 0)
        return;
    kqfoundation::base::AutoReleasePoolScope pool;
    installhook::HookCall printing { nullptr, 0, 0, 0, PrintLine };
    uint32_t uid = 0;
    std::string home;
    if (!installhook::ConsoleUser(printing, uid))
        return; // The hook says so itself.
    if (!installhook::platform::HomeOfUser(uid, home)) {
        printing.Log("user %u has no home folder in the user database", uid);
        return;
    }
    IKQEnvironment* environment = IKQEnvironment::Instance();
    environment->Set(KQSTR("HOME"), IKQString::UTF8String(home.c_str()));
    // An empty value counts as unset.
    environment->Set(KQSTR("XDG_DATA_HOME"), KQSTR(""));
}

}

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--library") == 0))
        return Usage();
    int mode = IndexOf(argv[1], { "install", "reinstall", "uninstall" });
    int entry = IndexOf(argv[2], { "presystemcheck", "prepayload", "postpayload", "sessionopen", "sessionclose" });
    if (mode < 0 || entry < 0)
        return Usage();
    std::string library = argc == 5 ? argv[4] : DefaultLibrary();

    if (entry == ZVInstallerEntryPostPayload)
        LookAtTheConsoleUsersHome();
    installhook::platform::LoadedHook hook(library);
    if (!hook.IsLoaded()) {
        std::printf("%scannot load %s: %s\n", kPrefix, library.c_str(), hook.Error().c_str());
        return 1;
    }
    hook.InitSession();
    int result = hook.Proc(static_cast<uint32_t>(entry), mode, PrintLine);
    hook.CloseSession();
    return result;
}
