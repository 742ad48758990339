#pragma once

#include "BrowseDriverSettings.h"
#include "CmmDriverSettings.h"
#include "ConmonDriverSettings.h"
#include "RouterTiming.h"
#include "StormBounds.h"

// Timings, ports and bounds of the four SDK drivers and of the controller's records; the
// product's values by default.
struct VireoDriverSettings {
    CmmDriverSettings cmm;
    BrowseDriverSettings browse;
    RouterTiming router;
    ConmonDriverSettings conmon;
    StormBounds bounds;
};
