/*
 * Builds the main window around the device controller. It reads the stored interface index,
 * creates the interface dialog and the controller, then sets up the table over the controller's
 * device list behind a sorting proxy. Clicks reach the table through an event filter on its
 * viewport, which selects one device per click and opens the device window on a double click.
 * Opening is asynchronous: openZEB_Window raises a wait cursor and hands the device to the device
 * window, and deviceWindowAttached lowers the cursor and shows the window or an error.
 */
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>

#include "AboutDialog.h"
#include "MainWindowForm.h"
#include "MdslLoaders.h"
#include "NetworkInterfaceDialog.h"
#include "Prompts.h"
#include "VireoDataModel.h"
#include "VireoDevice.h"
#include "VireoDevices.h"
#include "VireoDrivers.h"
#include "VireoThreads.h"

namespace {

const QString kInterfaceKey = QStringLiteral("network/interface");

}  // namespace

MainWindow::MainWindow(QWidget* parent, Prompts* prompts, const ZEB_WindowTiming& window_timing,
                       const VireoThreadsTiming& controller_timing,
                       std::unique_ptr<VireoDrivers> drivers)
    : QMainWindow(parent),
      m_prompts(prompts ? *prompts : Prompts::standard()),
      m_form(std::make_unique<MainWindowForm>()) {
    m_settings = std::make_unique<QSettings>(ZEB_Window::settingsPath(), QSettings::IniFormat);
    // The default of -1, used when no interface has been stored, also makes the constructor show
    // the interface dialog at the end.
    const int stored = m_settings->value(kInterfaceKey, QStringLiteral("-1")).toInt();
    m_dialog = std::make_unique<NetworkInterfaceDialog>(this, stored);
    m_controller = std::make_unique<VireoThreads>(m_dialog->getSelectedIndex(), this,
                                                  std::move(drivers), controller_timing);
    m_controller->hide();

    m_form->setupUi(this);
    m_window = std::make_unique<ZEB_Window>(nullptr, prompts, window_timing);
    // The model reads the controller's device list, so the controller must already exist.
    m_model = std::make_unique<VireoDataModel>(m_controller->getVireoDevices(), this);
    m_loaders = new MdslLoaders(this, prompts);

    auto* proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(m_model.get());
    QTableView* table = m_form->tableView;
    table->setModel(proxy);
    table->setSortingEnabled(true);
    QHeaderView* header = table->horizontalHeader();
    // Each entry pairs a section with its pixel width; section 2 stretches to take the rest.
    const int fixed_widths[][2] = {{0, 25}, {1, 250}, {3, 125}, {4, 100}};
    for (const auto& [section, width] : fixed_widths) {
        header->setSectionResizeMode(section, QHeaderView::Fixed);
        header->resizeSection(section, width);
    }
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setFocusPolicy(Qt::NoFocus);
    // Column 1 holds the device name, which the click handlers read to find the record.
    table->sortByColumn(1, Qt::AscendingOrder);
    table->viewport()->installEventFilter(this);

    connect(m_form->actionExit, &QAction::triggered, this, &QWidget::close);
    connect(m_form->actionRefresh, &QAction::triggered, this, &MainWindow::refresh);
    connect(m_form->actionAbout, &QAction::triggered, this, &MainWindow::about);
    connect(m_form->actionNetworkInterface, &QAction::triggered, this,
            &MainWindow::netInterfaceShow);
    connect(m_dialog.get(), &QDialog::finished, this, &MainWindow::netIfDialogResult);
    connect(m_controller.get(), &VireoThreads::vireoThreadsRefreshed, this,
            &MainWindow::vireoThreadsRefreshed);
    connect(m_window.get(), &ZEB_Window::zebPluginClosed, this,
            QOverload<>::of(&MainWindow::closeZEB_Window));
    connect(m_window.get(), &ZEB_Window::attachFinished, this, &MainWindow::deviceWindowAttached);
    connect(m_form->actionMultiLoad, &QAction::triggered, this, &MainWindow::mdslWindowShow);

    if (stored == -1) {
        m_dialog->show();
    }
}

MainWindow::~MainWindow() {
    // The model, built on the controller's device list, is reset before the controller.
    m_form.reset();
    m_window.reset();
    m_model.reset();
    m_dialog.reset();
    m_controller.reset();
}

VireoDevices* MainWindow::getVireoDevices() {
    return m_controller->getVireoDevices();
}

ZEB_Window* MainWindow::getZEB_Window() {
    return m_window.get();
}

void MainWindow::netIfDialogResult(int finished) {
    // A result of 0 is a rejected dialog, and nothing changes. The setting is rewritten and the
    // network changed only when the choice differs from the stored one.
    if (finished == 0) {
        return;
    }
    const int selected = m_dialog->getSelectedIndex();
    if (m_settings->value(kInterfaceKey, QStringLiteral("0")).toInt() != selected) {
        m_settings->setValue(kInterfaceKey, selected);
        m_settings->sync();
        m_controller->changeNetwork(selected);
    }
}

void MainWindow::refresh() {
    m_controller->refresh();
}

void MainWindow::about() {
    AboutDialog dialog(this);
    dialog.show();
    m_prompts.runModal(dialog);
}

void MainWindow::netInterfaceShow() {
    m_dialog->show();
}

void MainWindow::vireoThreadsRefreshed() {}

void MainWindow::mdslWindowShow() {
    m_loaders->open();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    m_dialog->close();
}

void MainWindow::deselectAll() {
    m_form->tableView->clearSelection();
    for (VireoDevice* device : m_controller->getVireoDevices()->getDevices()) {
        device->setSelected(false);
    }
}

void MainWindow::handleRowClick(QModelIndex index) {
    // The row is read through the proxy model, so column 1 gives the name in the sorted order
    // shown.
    const QModelIndex name = m_form->tableView->model()->index(index.row(), 1);
    deselectAll();
    if (!name.isValid()) {
        return;
    }
    if (VireoDevice* device =
            m_controller->getVireoDevices()->findByName(name.data().toString(), nullptr)) {
        // deselectAll has just cleared the flag, so this always selects the clicked device and
        // leaves it the only one selected.
        device->setSelected(!device->isSelected());
    }
    // The model is invalidated so the view shows the changed flags.
    m_model->invalidateModel();
}

void MainWindow::tableDblClick(QModelIndex index) {
    const QModelIndex name = m_form->tableView->model()->index(index.row(), 1);
    m_form->tableView->clearSelection();
    if (!name.isValid()) {
        return;
    }
    if (VireoDevice* device =
            m_controller->getVireoDevices()->findByName(name.data().toString(), nullptr)) {
        openZEB_Window(device);
    }
}

// The device window attaches while this window goes on; it is shown once the device has
// answered (deviceWindowAttached). Opening another device meanwhile replaces the first.
void MainWindow::openZEB_Window(VireoDevice* device) {
    // A null device or a running loader leaves the window and the cursor as they are.
    if (m_loaders->anyRunning() || !device) {
        return;
    }
    // The cursor is pushed only for the first open, so the single restore in deviceWindowAttached
    // balances it even after replacements.
    if (!m_opening) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    m_opening = device;
    m_window->setDevice(device);
}

// Another attach ending first (a loader's) means the open was given up.
void MainWindow::deviceWindowAttached(VireoDevice* device, bool attached) {
    // With no open pending, an attach report, such as a loader's, is ignored.
    if (!m_opening) {
        return;
    }
    const bool ours = device == m_opening;
    // The pending open is cleared and the cursor restored whether or not the report matches, so an
    // unmatched report ends the open.
    m_opening = nullptr;
    QApplication::restoreOverrideCursor();
    if (!ours) {
        return;
    }
    if (attached) {
        m_window->hide();
        m_window->show();
        m_window->repaint();
        return;
    }
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ZEB Plugin"));
    box.setText(QStringLiteral("Failed to open the device."));
    box.setStandardButtons(QMessageBox::Ok);
    m_prompts.runModal(box);
}

void MainWindow::closeZEB_Window(bool refresh_flag) {
    // Periodic updates stop before the device is detached.
    m_window->stopPeriodicUpdates();
    m_window->hide();
    m_window->setDevice(nullptr);
    if (refresh_flag) {
        m_controller->refresh();
    }
}

void MainWindow::closeZEB_Window() {
    // Slot for the device window's close signal; it always refreshes the controller's list.
    closeZEB_Window(true);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    QTableView* table = m_form ? m_form->tableView : nullptr;
    if (!table || watched != table->viewport()) {
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // A release by any button but the right records the row for a later double click, selects
        // it, and consumes the event.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) {
            m_last_row = table->currentIndex().row();
            handleRowClick(table->currentIndex());
            return true;
        }
        // A right-button release clears every selection and lets the event through.
        deselectAll();
        m_model->invalidateModel();
        return false;
    }
    // Uses the recorded row rather than the event's position. Until a click has been recorded
    // (-1), double clicks are passed on.
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() != Qt::RightButton && m_last_row >= 0) {
        tableDblClick(table->model()->index(m_last_row, 1));
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
