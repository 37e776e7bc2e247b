// A stand-in application for the controller's tests. It stays alive for at
// most a minute, so that tests can see it running, read its arguments from
// /proc and end it by pid. When $PELLUM_FIXTURE_PIDS names a folder it makes
// an empty file named by its pid there; otherwise it writes its pid and
// arguments to the file named by its first argument (one per line). Either
// file appears whole.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    std::string report;
    const char* pids = std::getenv("PELLUM_FIXTURE_PIDS");
    if (pids && *pids)
        report = std::string(pids) + "/" + std::to_string(getpid());
    else if (argc > 1)
        report = argv[1];
    if (!report.empty()) {
        std::string partial = report + ".partial";
        {
            std::ofstream out(partial);
            if (!pids || !*pids) {
                out << getpid() << "\n";
                for (int i = 2; i < argc; ++i)
                    out << argv[i] << "\n";
            }
        }
        std::rename(partial.c_str(), report.c_str());
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
