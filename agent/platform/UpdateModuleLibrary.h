#pragma once
// Finds and loads the update library: the path in $OSTREL_UPDATE_MODULE
// (empty or "none": no library), else the string system property
// "updatemodule" of the start-up options, else lib/libostrel-update.so;
// relative paths are below the install folder. The library stays loaded for
// the life of the process.

#include <update_module/IUpdateModule.h>

namespace talvo_kta::platform {

// Loads the library and returns its factory. Throws KQException, naming the
// library and the loader's reason, when none is configured or it cannot be
// loaded or has no factory.
updatemodule::Factory LoadUpdateModule();

}
