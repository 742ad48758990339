/*
 * Main window of the firmware updater. It builds the settings file, the network interface dialog
 * and the VireoThreads controller, wires menu actions, buttons and table clicks to the controller
 * and its device model, and keeps button states in step with their signals. The settings hold the
 * chosen interface index and the debug flag. Closing is held back while a push runs: the user is
 * asked to cancel, and the window closes through a queued connection once the pusher reports it
 * has finished.
 */
#include "MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

#include "AboutDialog.h"
#include "NetworkInterfaceDialog.h"
#include "ProgressBarDelegate.h"
#include "Settings.h"
#include "VireoDevice.h"
#include "VireoDevices.h"
#include "VireoTftp.h"
#include "VireoThreads.h"

namespace kolvo {

namespace {

// Keys in the INI settings file: the chosen network interface index and the debug flag.
const QString kInterfaceKey = QStringLiteral("network/interface");
const QString kDebugKey = QStringLiteral("MODE/debug");

}  // namespace

const QString MainWindow::kTitle = QStringLiteral("Kolvo Firmware Update");

MainWindow::MainWindow(QWidget* parent, Prompts& prompts, const VireoThreadsTiming& timing)
    : QMainWindow(parent),
      m_settings(new QSettings(settingsFilePath(), QSettings::IniFormat, this)),
      m_prompts(prompts) {
    // -1 means no interface has been stored. The dialog is built before the controller, because
    // the controller starts on the dialog's selected index.
    const int stored = m_settings->value(kInterfaceKey, QStringLiteral("-1")).toInt();
    m_dialog = new NetworkInterfaceDialog(this, stored);
    m_controller = new VireoThreads(m_dialog->getSelectedIndex(), this, prompts, timing);
    m_controller->hide();

    m_ui.setupUi(this);
    setWindowTitle(kTitle);
    m_ui.network_adapter_label->setText(m_dialog->getCurrentText());
    setUpTable();

    m_ui.toolBar->setEnabled(true);
    m_ui.menubar->setEnabled(true);
    m_ui.overrideDeviceMatchcheckBox->setChecked(false);
    m_ui.back_pushButton->hide();
    enableStartUpdateButton(false);
    enableCancelUpdateButton(false);
    enableSelectAllButtons(false);

    connectAll();

    // On a first run with nothing stored, the interface dialog is offered, unless an update is
    // already running.
    if (stored == -1 && !m_controller->isUpdateRunning()) {
        m_dialog->show();
    }
}

MainWindow::~MainWindow() {
    // Deletes both before QObject's child cleanup runs. A deleted child leaves its parent's list,
    // so neither is deleted twice.
    delete m_dialog;
    delete m_controller;
}

void MainWindow::setUpTable() {
    QTableView* table = m_ui.tableView;
    table->setModel(m_controller->getVireoDevices());
    // The progress column is drawn by a delegate that reads the controller's update run. The
    // delegate is parented to the controller.
    table->setItemDelegateForColumn(
        VireoDevices::kProgressColumn,
        new ProgressBarDelegate(m_controller->updateRun(), m_controller));
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setFrameShape(QFrame::StyledPanel);
    table->horizontalHeader()->setVisible(true);
    table->horizontalHeader()->setDefaultSectionSize(100);
    table->horizontalHeader()->setMinimumSectionSize(10);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(20);
    table->resizeRowsToContents();
    table->resizeColumnsToContents();
    // Set after resizeColumnsToContents, so these four widths override the fitted ones.
    table->setColumnWidth(VireoDevices::kSelectedColumn, 25);
    table->setColumnWidth(VireoDevices::kNameColumn, 125);
    table->setColumnWidth(VireoDevices::kAddressColumn, 100);
    table->setColumnWidth(VireoDevices::kMcuVersionColumn, 100);
}

void MainWindow::connectAll() {
    VireoThreads* c = m_controller;
    VireoDevices* devices = c->getVireoDevices();
    connect(m_ui.actionExit, &QAction::triggered, this, &MainWindow::close);
    connect(m_ui.actionRefresh, &QAction::triggered, this, &MainWindow::refresh);
    connect(m_ui.actionAbout, &QAction::triggered, this, &MainWindow::about);
    connect(m_ui.actionNetworkInterface, &QAction::triggered, this, &MainWindow::netInterfaceShow);
    connect(m_dialog, &QDialog::finished, this, &MainWindow::netIfDialogResult);
    connect(c, &VireoThreads::vireoThreadsRefreshed, this, &MainWindow::vireoThreadsRefreshed);
    connect(m_ui.actionLoad_FWImage, &QAction::triggered, c, &VireoThreads::loadImageFile);
    connect(c, &VireoThreads::guiUpdateFileInfo, this, &MainWindow::guiUpdateFileInfo);
    // Both slots receive the click in connection order: the model handles the row first, then the
    // window clears the selection when no update runs.
    connect(m_ui.tableView, &QTableView::clicked, devices, &VireoDevices::handleRowClick);
    connect(m_ui.tableView, &QTableView::clicked, this, &MainWindow::handleRowClick);
    connect(c, &VireoThreads::updateStatus, this, &MainWindow::updateStatus);
    connect(devices, &VireoDevices::updateStatus, this, &MainWindow::updateStatus);
    connect(m_ui.back_pushButton, &QPushButton::clicked, c, &VireoThreads::backToMainWindow);
    connect(m_ui.StartUpdate_pushButton, &QPushButton::clicked, c,
            &VireoThreads::startFirmwareUpdates);
    connect(m_ui.Cancel_pushButton, &QPushButton::clicked, c, &VireoThreads::cancelFirmwareUpdates);
    connect(m_ui.select_all_pushButton, &QPushButton::clicked, c, &VireoThreads::selectAllDevices);
    connect(m_ui.deselect_all_pushButton, &QPushButton::clicked, c,
            &VireoThreads::deselectAllDevices);
    connect(c, &VireoThreads::enableBackButton, this, &MainWindow::enableBackButton);
    connect(c, &VireoThreads::enableStartUpdateButton, this, &MainWindow::enableStartUpdateButton);
    connect(c, &VireoThreads::enableCancelUpdateButton, this,
            &MainWindow::enableCancelUpdateButton);
    connect(c, &VireoThreads::enableSelectAllButtons, this, &MainWindow::enableSelectAllButtons);
    connect(m_ui.overrideDeviceMatchcheckBox, &QCheckBox::clicked, c,
            &VireoThreads::handleOverrideMatching);
    connect(devices, &VireoDevices::enableStartUpdateButton, this,
            &MainWindow::enableStartUpdateButton);
    connect(devices, &VireoDevices::enableCancelUpdateButton, this,
            &MainWindow::enableCancelUpdateButton);
    // The table lives as long as the controller: one connection covers every restart.
    connect(devices, &VireoDevices::enableWaitCursor, this, &MainWindow::waitCursor);
    // A reset can change the row count, so the select-all buttons are worked out again from the
    // last request.
    connect(devices, &QAbstractItemModel::modelReset, this, &MainWindow::reapplySelectAllButtons);
}

void MainWindow::netIfDialogResult(int finished) {
    // 0 is QDialog::Rejected, so a cancelled dialog changes nothing.
    if (finished == 0) {
        return;
    }
    const int selected = m_dialog->getSelectedIndex();
    // Choosing the index already stored is ignored. With nothing stored, it compares against 0.
    if (selected == m_settings->value(kInterfaceKey, QStringLiteral("0")).toInt()) {
        return;
    }
    m_ui.network_adapter_label->setText(m_dialog->getCurrentText());
    m_settings->setValue(kInterfaceKey, selected);
    m_controller->changeNetwork(selected);
}

void MainWindow::refresh() {
    m_controller->refresh();
}

void MainWindow::about() {
    AboutDialog dialog(this, QStringLiteral("Kolvo Firmware Update"), QStringLiteral("1.3"));
    dialog.show();
    // Runs through the prompts object, so a test can answer the dialog instead of blocking.
    m_prompts.runModal(dialog);
}

void MainWindow::netInterfaceShow() {
    // The interface cannot be changed while an update is running.
    if (!m_controller->isUpdateRunning()) {
        m_dialog->show();
    }
}

void MainWindow::vireoThreadsRefreshed() {}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (runHoldsClose()) {
        e->ignore();
        return;
    }
    // Drops a pending close-after-cancel connection, so a later finishedUpdates cannot close the
    // window a second time.
    disconnect(m_close_when_ended);
    m_close_when_ended = {};
    e->accept();
    m_dialog->close();
}

// Returns true when closing must wait. With no pusher or no running push, close goes ahead. Once
// the user has already agreed, later close attempts are held silently until the push ends.
bool MainWindow::runHoldsClose() {
    VireoTftp* pusher = m_controller->updateRun().pusher();
    if (!pusher || !pusher->isRunning()) {
        return false;
    }
    if (m_close_when_ended) {
        return true;
    }
    const QString device = pusher->currentDeviceName();
    QMessageBox box(QMessageBox::Question, kTitle,
                    device.isEmpty()
                        ? QStringLiteral("A firmware update is running.")
                        : QStringLiteral("The firmware of %1 is being updated.").arg(device),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(QStringLiteral("Cancel the update and close when it has ended?"));
    // No is the default, and any answer but Yes keeps the window open.
    box.setDefaultButton(QMessageBox::No);
    if (m_prompts.runModal(box) != QMessageBox::Yes) {
        return true;
    }
    // The push may end while the modal question is up, and then there is nothing left to wait for.
    if (!pusher->isRunning()) {
        return false;  // it ended while the question was up
    }
    // Queued, so close runs only after the finishedUpdates handlers return. The connection is kept
    // so closeEvent can drop it.
    m_close_when_ended = connect(pusher, &VireoTftp::finishedUpdates, this, &MainWindow::close,
                                 Qt::QueuedConnection);
    m_controller->cancelFirmwareUpdates();
    return true;
}

void MainWindow::guiUpdateFileInfo(QString filename, QString productId, QString major,
                                   QString minor) {
    m_ui.img_filename_label->setText(filename);
    m_ui.product_id_label->setText(productId);
    m_ui.major_ver_label->setText(major);
    m_ui.minor_ver_label->setText(minor);
}

void MainWindow::handleRowClick(QModelIndex) {
    if (!m_controller->isUpdateRunning()) {
        m_ui.tableView->clearSelection();
    }
}

void MainWindow::updateStatus(QString status) {
    m_ui.statusbar->showMessage(status);
}

void MainWindow::enableBackButton(bool enable) {
    // Showing the back button changes nothing else. Hiding it also unlocks the toolbar and menu,
    // and is the only place in this class that does so.
    if (enable) {
        m_ui.back_pushButton->show();
        return;
    }
    m_ui.toolBar->setEnabled(true);
    m_ui.menubar->setEnabled(true);
    m_ui.overrideDeviceMatchcheckBox->setChecked(false);
    m_ui.back_pushButton->hide();
}

// Only visible rows count: a selected device hidden from the table does not enable start or
// cancel.
bool MainWindow::anyShownSelected() const {
    for (const VireoDevice* device : m_controller->getVireoDevices()->getVisibleDevices()) {
        if (device->isSelected()) {
            return true;
        }
    }
    return false;
}

void MainWindow::enableStartUpdateButton(bool enable) {
    // Start needs the request, at least one row and a shown selection, so a true request alone can
    // still leave the button off.
    m_ui.StartUpdate_pushButton->setEnabled(
        enable && m_controller->getVireoDevices()->rowCount() > 0 && anyShownSelected());
}

void MainWindow::enableCancelUpdateButton(bool enable) {
    // Cancel is enabled only while a run is active and a shown device is selected, and the toolbar
    // and menu are locked with it.
    if (enable && anyShownSelected() && m_controller->isUpdateRunning()) {
        m_ui.toolBar->setEnabled(false);
        m_ui.menubar->setEnabled(false);
        m_ui.Cancel_pushButton->setEnabled(true);
    } else {
        m_ui.Cancel_pushButton->setEnabled(false);
    }
}

bool MainWindow::debugMode() const {
    // Read on each call with a default of false, so an edit to the settings file takes effect the
    // next time the buttons are set.
    return m_settings->value(kDebugKey, QStringLiteral("0")).toBool();
}

void MainWindow::reapplySelectAllButtons() {
    enableSelectAllButtons(m_select_all_asked);
}

void MainWindow::enableSelectAllButtons(bool enable) {
    // Remembered, so a model reset can apply the same request again to a new row count.
    m_select_all_asked = enable;
    const bool debug = debugMode();
    m_ui.lbl_ProductID->setVisible(debug);
    m_ui.product_id_label->setVisible(debug);
    m_ui.overrideDeviceMatchcheckBox->setEnabled(enable);
    bool buttons = enable;
    // With no rows, or with the override checked outside debug mode, the select buttons stay off
    // whatever was asked.
    if (m_controller->getVireoDevices()->rowCount() == 0) {
        buttons = false;
    } else if (!debug && m_ui.overrideDeviceMatchcheckBox->isChecked()) {
        buttons = false;
    }
    m_ui.select_all_pushButton->setEnabled(buttons);
    m_ui.deselect_all_pushButton->setEnabled(buttons);
}

void MainWindow::waitCursor(bool busy) {
    centralWidget()->setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
}

}  // namespace kolvo
