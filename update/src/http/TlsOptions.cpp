/*
 * Holds the process-wide TLS settings, peer verification (on by default) and a CA file path,
 * behind one mutex so any thread can read or change them. Apply copies the current values into a
 * wexa CurlLibrary, so later changes reach only libraries set up afterwards.
 */
#include <update/TlsOptions.h>

#include <wexa/CurlLibrary.h>

#include <mutex>

namespace talvo_kta {

namespace {

struct Options {
    std::mutex mutex;
    bool verifyPeer = true;
    std::string caFile;
};

Options& TheOptions()
{
    // Allocated once and never deleted, so it stays usable while other statics are being
    // destroyed.
    static Options* s_options = new Options();
    return *s_options;
}

}

void TlsOptions::SetVerifyPeer(bool verify)
{
    Options& options = TheOptions();
    std::lock_guard lock(options.mutex);
    options.verifyPeer = verify;
}

bool TlsOptions::GetVerifyPeer()
{
    Options& options = TheOptions();
    std::lock_guard lock(options.mutex);
    return options.verifyPeer;
}

void TlsOptions::SetCaFile(const std::string& path)
{
    Options& options = TheOptions();
    std::lock_guard lock(options.mutex);
    options.caFile = path;
}

std::string TlsOptions::GetCaFile()
{
    Options& options = TheOptions();
    std::lock_guard lock(options.mutex);
    return options.caFile;
}

void TlsOptions::Apply(wexa::CurlLibrary& library)
{
    library.setVerifyPeer(GetVerifyPeer());
    library.setCaFile(GetCaFile());
}

}
