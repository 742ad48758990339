#pragma once

// How much a flood of new device names can make a program hold; the product's values by
// default. Every bound sits well above a rack of 1000 devices.
struct StormBounds {
    int records = 4096;          // device records of devices never reached (see RecordRoom)
    int router_models = 8192;    // devices the router driver keeps, opened or queued to open
    int conmon_pending = 2048;   // conmon requests awaiting their answer
    int queued_resolves = 8192;  // browse resolves waiting for a free resolve
    int log_window_ms = 10000;   // one "bound reached" line per bound in this time
};
