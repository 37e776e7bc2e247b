// A stand-in application for the controller's tests: writes its pid and
// arguments to the file named by its first argument (one per line, the file
// appearing whole), then stays alive for at most a minute so that tests can
// see it running and end it by pid.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::string report = argv[1];
        std::string partial = report + ".partial";
        {
            std::ofstream out(partial);
            out << getpid() << "\n";
            for (int i = 2; i < argc; ++i)
                out << argv[i] << "\n";
        }
        std::rename(partial.c_str(), report.c_str());
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
