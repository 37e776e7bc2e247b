#pragma once
// Finds and loads the application controller library: the path in
// $OSTREL_PELLUM_CONTROLLER (empty or "none": no controller), else the
// string system property "pellumcontroller" of the start-up options
// (relative paths below the install folder). The library stays loaded for
// the life of the process.

#include <talvo/pellum/api/IPellumController.h>
#include <talvo_kta/Foundation.h>

namespace talvo_kta::platform {

// The library to load, or null when none is configured (autoreleased).
IKQString* PellumControllerPath();
// Loads the library and calls its factory with ("zv/70", ""). Null when
// none is configured; throws KQException when the library or its factory
// cannot be found, and whatever the factory throws.
talvo::pellum::api::IPellumController* CreatePellumController();

}
