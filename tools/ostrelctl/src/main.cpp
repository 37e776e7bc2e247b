/*
 * Runs the command dispatcher on the standard streams, turning any escaping exception into a
 * prefixed message and the general failure exit code.
 */
#include <exception>
#include <iostream>

#include "Dispatcher.h"
#include "ExitCodes.h"

int main(int argc, char** argv)
{
    try {
        return ostrelctl::dispatch(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "ostrelctl: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "ostrelctl: unexpected failure\n";
    }
    return ostrelctl::kExitFailure;
}
