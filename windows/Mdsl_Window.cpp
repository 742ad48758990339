/*
 * Runs a batch preset load: the user picks a file through the host's device window, picks a slot
 * in the combo box and ticks rows in the DevList table, then Start walks the rows one at a time.
 * Each step is scheduled with a single-shot timer; process_next takes the next pending row into
 * m_current, serve attaches the device window to it, attached applies the file and asks for the
 * store, stored records the outcome, and rowServed detaches and schedules the next step. m_serving
 * holds the one signal connection of the step in flight, and Depth holds back deletion while a
 * step is in progress.
 */
#include "Mdsl_Window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include "DevList.h"
#include "MdslDev.h"
#include "MdslForm.h"
#include "MdslHost.h"
#include "PresetFile.h"
#include "ProgressBarDelegate.h"
#include "Prompts.h"
#include "VireoDevice.h"
#include "VireoDevices.h"
#include "ZEB_Window.h"

namespace {

const QString kStatus = QStringLiteral("Multiple Device Preset Load...");
// Combo item 0 is the prompt; item n from 1 up maps to preset slot n - 1, so slot 0 is the
// default.
constexpr int kFirstSlotItem = 1;  // "Default": slot 0
// Items 0 to 10: the prompt, Default and Preset 1 to 9.
constexpr int kSlotItems = 11;

}  // namespace

class Mdsl_Window::Depth {
public:
    // Each entered step bumps m_depth for its whole scope, modal boxes included.
    explicit Depth(Mdsl_Window& window) : m_window(window) { ++m_window.m_depth; }
    ~Depth() {
        // A deletion asked for while a step was nested runs when the outermost step returns, and
        // only with no row in service.
        if (--m_window.m_depth == 0 && m_window.m_delete_when_idle && !m_window.m_current) {
            m_window.deleteLater();
        }
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

private:
    Mdsl_Window& m_window;
};

Mdsl_Window::Mdsl_Window(QWidget* parent, Prompts* prompts, int step_pause_ms)
    : QMainWindow(parent),
      m_host(dynamic_cast<MdslHost*>(parent)),
      m_prompts(prompts ? *prompts : Prompts::standard()),
      m_step_pause_ms(step_pause_ms),
      m_form(std::make_unique<MdslForm>()) {
    m_form->setupUi(this);
    m_form->clear_file_pushButton->setEnabled(false);
    m_form->start_pushButton->setEnabled(false);
    m_form->cancel_pushButton->setEnabled(false);

    m_list = std::make_unique<DevList>(this);
    m_delegate = new ProgressBarDelegate(m_list.get(), this);
    QTableView* table = m_form->tableView;
    table->setModel(m_list.get());
    table->setColumnWidth(0, 25);
    table->setColumnWidth(1, 250);
    table->setItemDelegateForColumn(2, m_delegate);

    // Both handlers are queued, the list's first, so the window's reset and repaint follow the
    // list's own click handling.
    connect(table, &QTableView::clicked, m_list.get(), &DevList::handleRowClick,
            Qt::QueuedConnection);
    connect(table, &QTableView::clicked, this, &Mdsl_Window::handleRowClick, Qt::QueuedConnection);
    if (m_host && m_host->getVireoDevices()) {
        connect(m_host->getVireoDevices(), &VireoDevices::vireoDevicesChanged, this,
                &Mdsl_Window::handle_devices_changed, Qt::QueuedConnection);
    }
    // The list is there from the start: a quiet network announces no change to wait for.
    handle_devices_changed();
    // Wires the on_<object>_<signal> slots to the form's children by their object names.
    QMetaObject::connectSlotsByName(this);
    statusBar()->showMessage(kStatus);
    on_select_file_pushButton_clicked();
}

Mdsl_Window::~Mdsl_Window() = default;

ZEB_Window* Mdsl_Window::deviceWindow() const {
    return m_host ? m_host->getZEB_Window() : nullptr;
}

void Mdsl_Window::deleteWhenIdle() {
    m_delete_when_idle = true;
    if (m_depth == 0 && !m_current) {
        deleteLater();
    }
}

void Mdsl_Window::closeEvent(QCloseEvent* event) {
    m_running = false;
    emit closing();
    event->accept();
}

void Mdsl_Window::repaintTable() {
    m_form->tableView->viewport()->update();
}

void Mdsl_Window::handleRowClick(QModelIndex) {
    m_list->reset();
    repaintTable();
}

void Mdsl_Window::handle_devices_changed() {
    // The device list is taken from the host only once; later changes leave an attached list as it
    // is.
    if (!m_list->getVireoDevices() && m_host) {
        m_list->setVireoDevices(m_host->getVireoDevices());
    }
}

void Mdsl_Window::on_select_file_pushButton_clicked() {
    ZEB_Window* window = deviceWindow();
    if (!window) {
        return;
    }
    const QByteArray file = window->openReturnPresetFile();
    // A cancelled dialog leaves the window as it was.
    if (file.isEmpty()) {
        return;
    }
    m_file_header = presetfile::header(file);
    m_file = file;
    m_form->model_name->setText(presetfile::modelName(file));
    m_form->select_file_pushButton->setEnabled(false);
    m_form->start_pushButton->setEnabled(true);
    m_form->clear_file_pushButton->setEnabled(true);
    m_form->file_name->setText(window->getPresetFileName());
    QComboBox* presets = m_form->preset_comboBox;
    // The combo is filled each time a file is chosen; Select stays disabled until Clear empties
    // the combo, so items are not doubled.
    presets->addItem(QStringLiteral("Please make selection..."), 0);
    presets->addItem(QStringLiteral("Default"), kFirstSlotItem);
    for (int item = kFirstSlotItem + 1; item < kSlotItems; ++item) {
        // Item 3, for example, reads Preset 2 and stores to slot 2.
        presets->addItem(QStringLiteral("Preset %1").arg(item - 1), item);
    }
    m_list->handleDevicesChanged();
    repaintTable();
}

void Mdsl_Window::on_clear_file_pushButton_clicked() {
    m_file.clear();
    m_form->file_name->clear();
    m_form->start_pushButton->setEnabled(false);
    m_form->cancel_pushButton->setEnabled(false);
    m_form->select_file_pushButton->setEnabled(true);
    m_form->clear_file_pushButton->setEnabled(false);
    m_form->preset_comboBox->clear();
    m_current = nullptr;
    m_list->handleDevicesChanged();
    repaintTable();
}

void Mdsl_Window::on_preset_comboBox_activated(int) {}

void Mdsl_Window::on_select_all_pushButton_clicked() {
    m_list->setAllSelected(true);
    repaintTable();
}

void Mdsl_Window::on_deselect_all_pushButton_clicked() {
    m_list->setAllSelected(false);
    repaintTable();
}

void Mdsl_Window::on_cancel_pushButton_clicked() {
    // Cancel takes effect between rows: the row in service finishes, and the next process_next
    // restores the controls.
    m_running = false;
}

void Mdsl_Window::on_start_pushButton_clicked() {
    // Held across both modal boxes, whose event loops may ask for deletion meanwhile.
    const Depth depth(*this);
    const int item = m_form->preset_comboBox->currentIndex();
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Warning"));
    box.setIcon(QMessageBox::Warning);
    // Index 0 is the prompt and -1 an empty combo; neither names a slot.
    if (item <= 0) {
        box.setText(QStringLiteral("Cannot proceed:"));
        box.setInformativeText(
            QStringLiteral("Please select a preset number that this file will be saved to on the "
                           "selected devices."));
        box.setStandardButtons(QMessageBox::Ok);
        m_prompts.runModal(box);
        return;
    }
    // For example item 1 gives slot 0, shown as the default preset; item 4 gives slot 3.
    const int slot = item - 1;
    box.setText(QStringLiteral("The configuration is about to be applied..."));
    box.setInformativeText(QStringLiteral("The selected configuration will be stored as ") +
                           (item == kFirstSlotItem ? QStringLiteral("the default preset.")
                                                   : QStringLiteral("preset number %1").arg(slot)));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    if (m_prompts.runModal(box) != QMessageBox::Ok) {
        return;
    }
    m_slot = slot;
    m_running = true;
    m_form->cancel_pushButton->setEnabled(true);
    for (QPushButton* button :
         {m_form->start_pushButton, m_form->clear_file_pushButton, m_form->select_file_pushButton,
          m_form->select_all_pushButton, m_form->deselect_all_pushButton}) {
        button->setEnabled(false);
    }
    statusBar()->showMessage(kStatus + QStringLiteral("  In Progress..."));
    // The first row starts after the pause, from the event loop rather than from this handler.
    QTimer::singleShot(m_step_pause_ms, this, &Mdsl_Window::process_next);
}

void Mdsl_Window::restoreControls() {
    m_form->cancel_pushButton->setEnabled(false);
    // Start stays disabled after a run; only choosing a file enables it again.
    m_form->start_pushButton->setEnabled(false);
    for (QPushButton* button : {m_form->clear_file_pushButton, m_form->select_file_pushButton,
                                m_form->select_all_pushButton, m_form->deselect_all_pushButton}) {
        button->setEnabled(true);
    }
}

void Mdsl_Window::process_next() {
    const Depth depth(*this);
    if (!m_running) {
        restoreControls();
        return;
    }
    // A row still held in m_current is served again before a new one is taken.
    if (!m_current) {
        m_current = m_list->nextPending();
    }
    if (!m_current) {
        finishRun();
        return;
    }
    serve(*m_current);
}

void Mdsl_Window::finishRun() {
    const bool failed = m_list->anyFailed();
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(failed ? QStringLiteral("Warning") : QStringLiteral("Info"));
    box.setText(
        failed ? QStringLiteral("One or more errors occurred while applying presets.")
               : QStringLiteral("Successfully loaded the preset file to all selected devices."));
    box.setInformativeText(QString());
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    m_prompts.runModal(box);
    restoreControls();
    statusBar()->showMessage(kStatus + QStringLiteral("  Done..."));
    // m_running is cleared only after the box is dismissed, so isRunning stays true while it is
    // up.
    m_running = false;
}

// Attach, apply the file, store it in the slot, detach; each step goes on from the device
// window's signal, so the window stays live while a device is served. A row whose record is
// gone, or whose device has left the network, fails without anything being sent.
void Mdsl_Window::serve(MdslDev& row) {
    ZEB_Window* window = deviceWindow();
    VireoDevice* device = row.getDevice();
    // A row that fails here still goes through rowServed, so the run moves on to the next row.
    if (!window || !device || device->getPollState() == VireoDevice::kPollIgnored) {
        row.setStatus(MdslDev::kFailed);
        rowServed();
        return;
    }
    // The connection is stored so attached can drop it once the expected device reports, keeping
    // one live handler per step.
    m_serving = connect(window, &ZEB_Window::attachFinished, this, &Mdsl_Window::attached);
    window->setDevice(device);
    // Called right after setDevice so the attach's read sees periodic updates unwanted and never
    // starts the poll timer.
    window->stopPeriodicUpdates();
}

// Whether the device answered is not looked at: applying the file needs a page, and fails
// without one.
void Mdsl_Window::attached(VireoDevice* device) {
    ZEB_Window* window = deviceWindow();
    // Attach signals for any other device are ignored and the connection kept.
    if (!m_current || device != m_current->getDevice()) {
        return;
    }
    disconnect(m_serving);
    if (window->presetLoadFile(m_file)) {
        // 50 marks the file applied; 100 is set once the store succeeds.
        m_current->setProgress(50);
    } else {
        m_current->setStatus(MdslDev::kFailed);
    }
    m_list->reset();
    repaintTable();
    if (m_current->getStatus() == MdslDev::kFailed) {
        rowServed();
        return;
    }
    m_serving = connect(window, &ZEB_Window::devicePresetStored, this, &Mdsl_Window::stored);
    window->saveDevicePreset(m_slot);
}

void Mdsl_Window::stored(bool stored) {
    // Disconnected first so a repeated signal cannot end the row twice.
    disconnect(m_serving);
    if (m_current) {
        if (stored) {
            m_current->setStatus(MdslDev::kDone);
            m_current->setProgress(100);
        } else {
            m_current->setStatus(MdslDev::kFailed);
        }
    }
    rowServed();
}

void Mdsl_Window::rowServed() {
    m_current = nullptr;
    m_list->reset();
    repaintTable();
    if (ZEB_Window* window = deviceWindow()) {
        // Detaching also runs endWork in the device window, stopping any poll or store wait left
        // for this device.
        window->setDevice(nullptr);
    }
    // A deletion asked for during the run stops it here; inside a nested step it is left to
    // Depth's destructor.
    if (m_delete_when_idle) {
        if (m_depth == 0) {
            deleteLater();
        }
        return;
    }
    QTimer::singleShot(m_step_pause_ms, this, &Mdsl_Window::process_next);
}
