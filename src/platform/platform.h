// Everything the core reaches of the outside world.
#pragma once

#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/devices.h"
#include "platform/dsound.h"
#include "platform/event_loop.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/xinput.h"

namespace station {

// Holds references only, so the twelve objects must outlive every use of it. All have to be given
// when it is created, and none can be swapped for another later.
struct Platform {
    XInput& xinput;
    Sound& sound;
    EventLoop& loop;
    SetupApi& setupApi;
    DeviceNotifications& notifications;
    Registry& registry;
    Processes& processes;
    Clock& clock;
    Profile& profile;
    FileSystem& files;
    Canvas& canvas;
    Application& app;
};

}  // namespace station
