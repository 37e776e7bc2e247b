#pragma once
// Names of operating systems, window systems and architectures.

#include <kqfoundation/Forward.h>

namespace kqfoundation::system {

class KQSystem {
public:
    static constexpr const char* kOS_Win32 = "win32";
    static constexpr const char* kOS_MacOSX = "macosx";
    static constexpr const char* kOS_Linux = "linux";
    static constexpr const char* kWS_Win32 = "win32";
    static constexpr const char* kWS_Carbon = "carbon";
    static constexpr const char* kWS_Gtk = "gtk";
    static constexpr const char* kARCH_x86 = "x86";
    static constexpr const char* kARCH_x86_64 = "x86_64";
    static constexpr const char* kARCH_ppc = "ppc";

    // The system this build runs on: kOS_Linux here (a literal string).
    static data::IKQString* OperatingSystem();
};

}
