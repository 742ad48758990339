/*
 * Pushes one firmware image to each selected record in turn over UDP, driven by timers and socket
 * events rather than a loop. For each device it binds a fresh socket, sends the update command and
 * closes the socket. After a pause it sends the write request and then the data blocks that
 * TftpTransfer builds, and waits for an acknowledgement after every send. Acknowledgements travel
 * readPendingDataGram → DeviceResponse → handleDataGram → ackEvent → processAck. m_state decides
 * what processFirmwareUpdates sends next. Timeouts and rejected acknowledgements count as failures
 * until the transfer gives up on the device. Progress goes to the record and to the table, limited
 * by the refresh timer.
 */
#include "VireoTftp.h"

#include <QMessageBox>
#include <QTimer>
#include <QUdpSocket>

#include "Prompts.h"
#include "UpdateContext.h"
#include "VireoDevice.h"
#include "VireoDevices.h"

namespace kolvo {

namespace {

using State = TftpTransfer::State;

// The receive buffer's size: the largest UDP datagram.
constexpr int kMaxDatagram = 65536;

const QString kErrorTitle = QStringLiteral("Error updating device");
const QString kErrorText = QStringLiteral("An error has occured during the update process.");
const QString kContinueText = QStringLiteral(
    "An error has occured during the update process.\n"
    "Will continue with remaining devices.");

}  // namespace

VireoTftp::VireoTftp(UpdateContext& context, const QString& path, const QByteArray& image,
                     const Timing& timing, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_timing(timing),
      m_socket(new QUdpSocket(this)),
      m_ack_timer(std::make_unique<QTimer>()),
      m_resend_timer(std::make_unique<QTimer>()),
      m_refresh_timer(std::make_unique<QTimer>()),
      m_path(path),
      m_transfer(timing.retry_limit),
      m_receive_buffer(kMaxDatagram, '\0') {
    // The transfer keeps its own copy of the image bytes.
    m_transfer.setImage(TftpTransfer::Bytes(image.begin(), image.end()));
    // The time-out and the pauses are minimums: a coarse timer may end them 5 % early.
    m_ack_timer->setSingleShot(true);
    m_ack_timer->setTimerType(Qt::PreciseTimer);
    m_resend_timer->setSingleShot(true);
    m_resend_timer->setTimerType(Qt::PreciseTimer);
    // This timer is coarse, since it only limits how often the table is redrawn.
    m_refresh_timer->setSingleShot(true);
    connect(m_ack_timer.get(), &QTimer::timeout, this, &VireoTftp::handleTftpTimeout);
    connect(m_resend_timer.get(), &QTimer::timeout, this, &VireoTftp::processFirmwareUpdates);
    // When the interval ends, a refresh held back during it is done now.
    connect(m_refresh_timer.get(), &QTimer::timeout, this, [this] {
        if (m_refresh_due) {
            refreshTable();
        }
    });
    // Both connections go to this object in its own thread, so decoding and acceptance run inside
    // the emitting call.
    connect(this, &VireoTftp::DeviceResponse, this, &VireoTftp::handleDataGram);
    connect(this, &VireoTftp::ackEvent, this, &VireoTftp::processAck);
    connect(this, &VireoTftp::finishedUpdates, this,
            [this] { m_context.finishedFirmwareUpdates(); });
}

VireoTftp::~VireoTftp() {
    // The timers are stopped before the socket is released.
    m_ack_timer->stop();
    m_resend_timer->stop();
    m_refresh_timer->stop();
    releaseSocket();
}

QString VireoTftp::currentDeviceName() const {
    // Empty when no run is going on.
    return m_running && m_device ? m_device->getName() : QString();
}

void VireoTftp::startFirmwareUpdates() {
    // A second start during a run is ignored.
    if (m_running) {
        return;
    }
    m_running = true;
    m_device = nullptr;
    // The position in getAllDevices from which the next selected record is searched.
    m_row = 0;
    m_cancel = false;
    m_transfer.restart();
    m_state = State::kCommand;
    processFirmwareUpdates();
}

void VireoTftp::cancelFirmwareUpdates() {
    m_cancel = true;
}

void VireoTftp::processFirmwareUpdates() {
    switch (m_state) {
        case State::kIdle:
            // m_running is cleared before the signal, so each run emits finishedUpdates once.
            if (m_running) {
                m_running = false;
                emit finishedUpdates();
            }
            break;
        case State::kCommand:
            startNextDevice();
            break;
        case State::kWriteRequest:
            // The socket was closed after the command and is bound again here, to any port if it
            // is not bound.
            if (!openSocket()) {
                abandonDevice();
                return;
            }
            // Integer division: an image 3.5 blocks long gives a count of 3.
            m_context.setImageBlockCount(
                int(m_transfer.image().size() / size_t(TftpTransfer::kBlockSize)));
            send(m_transfer.writeRequest(m_path.toLatin1().toStdString()));
            break;
        case State::kBlocks:
        case State::kLastBlock:
        case State::kEmptyBlock:
            send(m_transfer.dataBlock(m_state));
            break;
        // Every other state sends nothing.
        default:
            break;
    }
}

void VireoTftp::startNextDevice() {
    // Cancellation is checked only here, between devices.
    if (m_cancel) {
        m_state = State::kIdle;
        // The run ends when the resend timer fires into processFirmwareUpdates in the idle state.
        m_resend_timer->start(m_timing.end_pause_ms);
        return;
    }
    // Each device starts with a fresh block position and failure count.
    m_transfer.restart();
    const QList<VireoDevice*> devices = m_context.devices().getAllDevices();
    m_device = nullptr;
    // m_row then points past the found record, so the next search starts after it.
    for (int row = m_row; row < devices.size() && !m_device; ++row) {
        if (devices[row]->isSelected()) {
            m_device = devices[row];
            m_row = row + 1;
        }
    }
    if (!m_device) {
        m_state = State::kIdle;
        m_resend_timer->start(m_timing.end_pause_ms);
        return;
    }
    m_context.reportStatus(
        QStringLiteral("Starting Firmware Update for [ %1 ].").arg(m_device->getName()));
    m_address = m_device->getIpAddress();
    // markDeviceGone leaves a null address.
    if (m_address.isNull()) {
        // Gone before its turn: nothing to send it.
        showError(kContinueText);
        // The state is still kCommand, so this call moves on to the next selected record.
        processFirmwareUpdates();
        return;
    }
    // Every device starts on a closed socket.
    releaseSocket();
    // If the configured local port cannot be bound, any free port is used instead.
    if (!m_socket->bind(QHostAddress::AnyIPv4, m_timing.local_port)) {
        m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    }
    const TftpTransfer::Bytes command = TftpTransfer::updateCommand();
    // The command is sent once and no answer is awaited; the write request follows after
    // command_pause_ms.
    m_socket->writeDatagram(reinterpret_cast<const char*>(command.data()), qint64(command.size()),
                            m_address, TftpTransfer::kDevicePort);
    m_socket->close();
    m_state = State::kWriteRequest;
    m_resend_timer->start(m_timing.command_pause_ms);
}

bool VireoTftp::openSocket() {
    // Binds only when not already bound. UniqueConnection keeps repeated calls from adding a
    // second readyRead connection.
    if (m_socket->state() != QAbstractSocket::BoundState &&
        !m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &VireoTftp::readPendingDataGram,
            Qt::UniqueConnection);
    return true;
}

void VireoTftp::send(const TftpTransfer::Bytes& packet) {
    if (m_socket->writeDatagram(reinterpret_cast<const char*>(packet.data()), qint64(packet.size()),
                                m_address, TftpTransfer::kDevicePort) == -1) {
        writeError();
        return;
    }
    // Each send restarts the wait; its timeout counts as one failed try.
    m_ack_timer->start(m_timing.ack_timeout_ms);
}

void VireoTftp::readPendingDataGram() {
    // The buffer holds any UDP datagram whole, so one read takes the next one.
    quint16 port = 0;
    const qint64 read =
        m_socket->readDatagram(m_receive_buffer.data(), m_receive_buffer.size(), &m_sender, &port);
    // Datagrams from another port or sender are dropped, and the acknowledgement wait keeps
    // running.
    if (read <= 0 || port != TftpTransfer::kDevicePort ||
        !m_sender.isEqual(m_address, QHostAddress::TolerantConversion)) {
        return;
    }
    // fromRawData does not copy; the bytes stay valid only until the next read into the buffer,
    // which the synchronous handling below leaves untouched.
    QByteArray bytes = QByteArray::fromRawData(m_receive_buffer.constData(), int(read));
    emit DeviceResponse(m_sender, bytes);
}

void VireoTftp::handleDataGram(QHostAddress&, QByteArray& bytes) {
    const auto ack = TftpTransfer::readAck(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                           size_t(bytes.size()));
    // Datagrams that do not parse as acknowledgements are ignored.
    if (ack) {
        emit ackEvent(ack->opcode, ack->block);
    }
}

void VireoTftp::processAck(uint16_t ack, uint16_t seq) {
    // Acknowledgements that arrive before the write request is sent are ignored.
    if (m_state < State::kWriteRequest) {
        return;
    }
    m_ack_timer->stop();
    if (!m_device) {
        abandonDevice();  // its record is gone
        return;
    }
    const TftpTransfer::Accepted accepted = m_transfer.accept({ack, seq}, m_state);
    // A rejected acknowledgement counts as a failed try and leads to a resend after the pause.
    if (accepted == TftpTransfer::Accepted::kNo) {
        failedTry();
        return;
    }
    // Stops a pending resend of the packet that has just been acknowledged.
    m_resend_timer->stop();
    if (accepted == TftpTransfer::Accepted::kDone) {
        // Done shows the full block count; the run then moves on to the next device.
        m_device->setProgressValue(m_context.imageBlockCount());
        endDevice(State::kCommand);
        refreshTable();
        processFirmwareUpdates();
        return;
    }
    // Progress is the number of the block just acknowledged.
    m_device->setProgressValue(m_transfer.block());
    progressChanged();
    m_state = m_transfer.nextState();
    processFirmwareUpdates();
}

void VireoTftp::handleTftpTimeout() {
    m_ack_timer->stop();
    failedTry();
}

void VireoTftp::failedTry() {
    // Tested right after each failure, so an accepted acknowledgement never abandons.
    if (m_transfer.countFailure()) {
        abandonDevice();
        return;
    }
    // Under the limit, the resend timer calls processFirmwareUpdates in the same state, which
    // sends the same packet again.
    m_resend_timer->start(m_timing.resend_pause_ms);
}

void VireoTftp::abandonDevice() {
    // kCommand makes the following processFirmwareUpdates call pick the next selected record.
    endDevice(State::kCommand);
    showError(kContinueText);
    processFirmwareUpdates();
}

void VireoTftp::writeError() {
    // Idle: the remaining devices are skipped and the run ends after the end pause.
    endDevice(State::kIdle);
    showError(kErrorText);
    m_resend_timer->start(m_timing.end_pause_ms);
}

void VireoTftp::endDevice(int next_state) {
    m_ack_timer->stop();
    m_resend_timer->stop();
    releaseSocket();
    m_state = next_state;
    // A progress refresh held back is shown now; otherwise the status line keeps naming the
    // device while its box is up.
    if (m_refresh_due) {
        refreshTable();
    }
}

void VireoTftp::showError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kErrorTitle, text, QMessageBox::Ok,
                    m_context.dialogParent());
    m_context.prompts().runModal(box);
}

void VireoTftp::progressChanged() {
    // While the interval runs, the refresh is only marked as due, so the table is redrawn at most
    // once per interval.
    if (m_refresh_timer->isActive()) {
        m_refresh_due = true;
        return;
    }
    refreshTable();
}

void VireoTftp::refreshTable() {
    m_refresh_due = false;
    m_context.devices().refresh();
    // With an interval of zero or less, every progress change refreshes at once.
    if (m_timing.refresh_interval_ms > 0) {
        m_refresh_timer->start(m_timing.refresh_interval_ms);
    }
}

void VireoTftp::releaseSocket() {
    // Disconnected before the close, so no readyRead from the old socket reaches
    // readPendingDataGram.
    disconnect(m_socket, &QUdpSocket::readyRead, this, &VireoTftp::readPendingDataGram);
    m_socket->close();
}

}  // namespace kolvo
