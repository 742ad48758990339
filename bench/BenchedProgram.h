#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Prompts;

// One program's main window under the whole-network bench: its records as the bench counts
// them, its rows, its refresh and (where it has one) a device window.
class BenchedProgram {
public:
    struct Record {
        QString name;
        int poll_state = 0;
        bool has_address = false;
        bool identified = false;
        bool gone = false;   // reported gone (or given up)
        bool maker = false;  // the maker's device by its manufacturer string
    };

    virtual ~BenchedProgram() = default;

    // The controller, whose child "pollTimer" is the identification poll's timer.
    virtual QObject* controller() const = 0;
    virtual int listed() const = 0;
    virtual std::vector<Record> records() const = 0;
    virtual void refresh() = 0;
    // Calls `removed` with each name the controller reports gone.
    virtual void onRemoved(std::function<void(const QString&)> removed) = 0;
    // Opens the device window of an identified device; false when there is none (or the
    // program has no device window).
    virtual bool openDeviceWindow() = 0;
    // Closes it: the program starts again, as after a refresh.
    virtual void closeDeviceWindow() = 0;
    // The name of the device openDeviceWindow() opened last (empty: none), and whether its
    // window is shown.
    virtual QString openedDevice() const { return {}; }
    virtual bool deviceWindowShown() { return false; }
};

// ZEB_Control's main window, shown.
std::unique_ptr<BenchedProgram> benchedControl(Prompts& prompts);
// Kolvo_Firmware_update's main window, shown, with "Override Device Matching" on so that every
// identified device is listed.
std::unique_ptr<BenchedProgram> benchedUpdater(Prompts& prompts);
