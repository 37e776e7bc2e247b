#pragma once
// The channel factories of this product's pipes, over the drive support that
// names them (agent and client library take both from there).

#include <kqfoundation/Forward.h>

namespace kqfoundation::ambry {
class IKQDriveSupport;
}

namespace kqfoundation::ncomm {

class INCChannelFactory;

class DriveChannelFactories {
public:
    static constexpr double kLaunchTimeout = 120.0;

    // A pipe factory for the service pipe / for `pipeName` (autoreleased).
    static INCChannelFactory* NewChannelFactory(ambry::IKQDriveSupport* drive);
    static INCChannelFactory* NewChannelFactory(data::IKQString* pipeName);
    // An agent launcher over the service pipe with a 120-second time-out / over
    // `pipeName` with `timeout`. Logs "get service manager executable name".
    static INCChannelFactory* NewLaunchingChannelFactory(ambry::IKQDriveSupport* drive, data::IKQList* arguments);
    static INCChannelFactory* NewLaunchingChannelFactory(ambry::IKQDriveSupport* drive, data::IKQString* pipeName,
        data::IKQList* arguments, double timeout);
};

}
