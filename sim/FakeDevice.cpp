/*
 * A simulated UDP device that serves one request port from one thread, which start() launches and
 * stop() joins. It also owns a second socket on an ephemeral port of the same address, used to
 * send replies from another port, and a multicast socket for periodic status text. Each received
 * datagram is logged and consumes one scripted fault from a FIFO. It is then answered as a text
 * command, as a firmware block when in update mode, or as a binary frame read from and merged into
 * four protobuf state messages. One mutex guards state, log, faults and the status schedule, so
 * tests can use the getters and setters while the thread runs. A self-pipe wakes the loop on stop
 * or on a schedule change.
 */
#include "FakeDevice.h"

#include <fcntl.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "FakeState.h"
#include "FakeUdpSocket.h"

namespace sim {

namespace {

// Values of the frame header's msg_type: answerFrame accepts only set and get requests, and every
// reply it builds is stamped as a response.
constexpr uint32_t kSetRequest = 1;
constexpr uint32_t kGetRequest = 2;
constexpr uint32_t kResponse = 3;
// payload_type values: 2, 4, 5 and 6 each select one state message in answerFrame, and
// kPayloadNone marks replies that carry no body (set acknowledgements and NACKs).
constexpr uint32_t kPayloadNone = 1;
constexpr uint32_t kPayloadSystem = 2;
constexpr uint32_t kPayloadDsp = 4;
constexpr uint32_t kPayloadAmp = 5;
constexpr uint32_t kPayloadDbg = 6;
// ack field values for reply headers; sendFrameReply can replace kAck with kErr or kNack when a
// fault is scripted.
constexpr uint32_t kAck = 1;
constexpr uint32_t kNack = 2;
constexpr uint32_t kErr = 3;
// At least the size of any UDP datagram, so recvfrom in run() never cuts one short.
constexpr size_t kMaxDatagram = 65536;

// The partial serializer encodes even when required fields are unset instead of failing.
Bytes serialize(const google::protobuf::Message& message) {
    std::string out;
    message.SerializePartialToString(&out);
    return Bytes(out.begin(), out.end());
}

// compare with a count past the end of text compares only what exists, so a text shorter than the
// prefix gives false instead of throwing.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

FakeDevice::FakeDevice(std::string address, uint16_t port)
    : m_address(std::move(address)), m_port(port) {
    m_dsp.set_dsp_id(0);
    m_dbg.set_id(0);
}

// stop() joins the thread before any member is destroyed, since run() uses them.
FakeDevice::~FakeDevice() {
    stop();
}

void FakeDevice::setStatusInterface(std::string interface_name) {
    m_status_interface = std::move(interface_name);
}

// If any socket or the wake pipe fails, stop() closes whatever did open and start returns false
// with no thread running.
bool FakeDevice::start() {
    // Reset before the thread exists, so a restart after stop() is not told to exit at once.
    m_stopping = false;
    m_socket = bindUdpSocket(m_address, m_port);
    m_other_socket = bindUdpSocket(m_address, 0);
    m_status_socket = openStatusSocket();
    if (m_socket < 0 || m_other_socket < 0 || m_status_socket < 0 ||
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        stop();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

// The flag is set under the lock, then one byte on the wake pipe makes run() leave poll, see it
// and return. Descriptors are closed only after the join, so the thread never polls a closed one.
// A second call finds nothing joinable and every descriptor already -1.
void FakeDevice::stop() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        const char byte = 0;
        (void)::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int* fd : {&m_socket, &m_other_socket, &m_status_socket, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Bound to the device address on an ephemeral port. Multicast output goes to the named interface,
// or to the kernel's choice (index 0) when none is named. A name that does not resolve fails the
// socket instead of falling back. Loopback lets listeners on this host hear the status, and TTL 1
// keeps it on the local link.
int FakeDevice::openStatusSocket() const {
    const int fd = bindUdpSocket(m_address, 0);
    if (fd < 0) {
        return -1;
    }
    ip_mreqn out{};
    ::inet_pton(AF_INET, m_address.c_str(), &out.imr_address);
    out.imr_ifindex =
        m_status_interface.empty() ? 0 : int(::if_nametoindex(m_status_interface.c_str()));
    const unsigned char loop = 1;
    const unsigned char ttl = 1;
    if ((!m_status_interface.empty() && out.imr_ifindex == 0) ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// False when the status socket is closed (sendto is then not called) or when fewer bytes than the
// text went out.
bool FakeDevice::sendStatus(const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kStatusPort);
    ::inet_pton(AF_INET, kStatusGroup, &to.sin_addr);
    return m_status_socket >= 0 &&
           ::sendto(m_status_socket, text.data(), text.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(text.size());
}

// The first status goes out `first` after now and later ones every period; a period of zero or
// less turns it off. Before start() the wake write has no pipe and is ignored, but the loop reads
// the schedule once it runs.
void FakeDevice::sendStatusEvery(std::chrono::milliseconds period, std::string text,
                                 std::chrono::milliseconds first) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status_period = period;
        m_status_text = std::move(text);
        m_status_due = std::chrono::steady_clock::now() + first;
    }
    const char byte = 0;
    (void)::write(m_wake[1], &byte, 1);
}

// Gives run() its poll timeout: -1 when no period is set, the remaining wait plus one while not
// yet due, and otherwise, after sending, the whole period. Example: due in 2.7 ms casts to 2 and
// returns 3, so poll does not wake just before the due time and spin.
int FakeDevice::sendDueStatus() {
    std::string text;
    std::chrono::milliseconds period;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status_period.count() <= 0) {
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < m_status_due) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_status_due - now);
            return int(wait.count()) + 1;
        }
        // Keeps a fixed cadence, but after falling more than a period behind it reschedules from
        // now instead of sending a burst. Example: period 100, due at 0, sent at 250: 100 < 250,
        // so the next is due at 350.
        m_status_due += m_status_period;
        if (m_status_due < now) {
            m_status_due = now + m_status_period;
        }
        text = m_status_text;
        period = m_status_period;
    }
    // Sent outside the lock from the copies taken under it, so a slow send never blocks setters.
    sendStatus(text);
    return int(period.count());
}

void FakeDevice::setObserver(Observer observer) {
    m_observer = std::move(observer);
}

// Each turn sends any due status, waits on the request socket and the wake pipe, and handles at
// most one datagram. It returns on stop, on a poll error other than EINTR, or when handle() asks
// for the socket to close.
void FakeDevice::run() {
    std::vector<uint8_t> buffer(kMaxDatagram);
    for (;;) {
        const int timeout = sendDueStatus();
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            return;
        }
        // The pipe is non-blocking, so this drains every queued byte. A wake without the stop flag
        // only makes the loop recompute the status timeout.
        if (fds[1].revents) {
            char drained[16];
            while (::read(m_wake[0], drained, sizeof drained) > 0) {
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t length = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &from_length);
        if (length < 0) {
            continue;
        }
        // A zero-length datagram is still handled and logged.
        const Bytes datagram(buffer.begin(), buffer.begin() + length);
        bool answered = false;
        const bool open = handle(datagram, from, answered);
        // Called on this thread, outside the lock, after any reply went out, with whether a reply
        // was sent.
        if (m_observer) {
            char address[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            m_observer({datagram, address, ntohs(from.sin_port), std::chrono::steady_clock::now()},
                       answered);
        }
        // handle() returns false only when a firmware block matched closeAfterBlock. The socket
        // then closes and the thread ends, so nothing more is answered; stop() still joins it.
        if (!open) {
            ::close(m_socket);
            m_socket = -1;
            return;
        }
    }
}

// Logging and taking the next fault happen under one lock, so faults are consumed one per datagram
// in arrival order. Silent mode drops the datagram; update-mode firmware packets go to
// handleFirmware; a first byte other than 0 is a text command; anything else is decoded as a
// frame.
bool FakeDevice::handle(const Bytes& datagram, const sockaddr_in& from, bool& answered) {
    FakeFault fault;
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The sender's dotted text is reformatted only when its address changes.
        if (m_last_sender_text.empty() || m_last_sender.s_addr != from.sin_addr.s_addr) {
            char address[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            m_last_sender = from.sin_addr;
            m_last_sender_text = address;
        }
        m_log.push_back(
            {datagram, m_last_sender_text, ntohs(from.sin_port), std::chrono::steady_clock::now()});
        m_logged.notify_all();
        silent = m_silent;
        if (!m_faults.empty()) {
            fault = m_faults.front();
            m_faults.pop_front();
        }
    }
    // In silent mode the datagram is still logged, and the fault already taken is lost.
    if (silent) {
        return true;
    }
    // Firmware packets bypass the silence, delay and empty handling below; handleFirmware
    // interprets the fault itself, and answered is set even if no acknowledgement goes out.
    if (isFirmwarePacket(datagram)) {
        answered = true;
        return handleFirmware(datagram, fault, from);
    }
    if (fault.kind == FakeFault::kSilence) {
        return true;
    }
    // Sleeps on the device thread, so no other request or status is handled meanwhile.
    if (fault.kind == FakeFault::kDelay) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.arg));
    }
    if (fault.kind == FakeFault::kEmpty) {
        send({}, from, false);
        answered = true;
        return true;
    }
    // An empty answer (as for FWUPDATE) sends nothing and leaves answered false; a kText fault
    // replaces the answer.
    if (!datagram.empty() && datagram[0] != 0x00) {
        const std::string command(datagram.begin(), datagram.end());
        const std::string text = fault.kind == FakeFault::kText ? fault.text : answerText(command);
        if (!text.empty()) {
            send(Bytes(text.begin(), text.end()), from, fault.kind == FakeFault::kOtherPort);
            answered = true;
        }
        return true;
    }
    const auto request = decodeFrame(datagram.data(), datagram.size());
    if (!request) {
        return true;  // a device drops what it cannot read
    }
    // answerFrame reads and merges the state messages, so it runs under the lock, and the send
    // happens after release.
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reply = answerFrame(*request);
    }
    sendFrameReply(std::move(reply), fault, from);
    answered = true;
    return true;
}

// Every command must end in a carriage return. FWUPDATE enters update mode unless refused, and
// stays on even if refusal is set later; it gets no reply. Save copies the whole DSP state into a
// slot, load copies it back only when the slot exists, and both echo the command after ACK without
// its CR.
std::string FakeDevice::answerText(const std::string& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (command == "FWUPDATE\r") {
        m_update_mode = m_update_mode || !m_refuse_update_mode;
        return {};
    }
    if (command == "VERSION\r") {
        return "ACK VERSION=" + versionLocked();
    }
    const bool save = startsWith(command, "SAVEPRESET ");
    if ((save || startsWith(command, "LOADPRESET ")) && command.size() >= 12 &&
        command.back() == '\r') {
        // Both prefixes are 11 characters long. Example: "LOADPRESET 7\r" has size 13, so
        // substr(11, 1) is "7"; size >= 12 keeps the count from going negative.
        const std::string digits = command.substr(11, command.size() - 12);
        // At most two digits keeps stoi within 0-99; "07" and "7" name the same slot.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 2) {
            return "NACK";
        }
        const int slot = std::stoi(digits);
        if (save) {
            m_preset_slots[slot] = m_dsp;
        } else if (m_preset_slots.count(slot)) {
            m_dsp = m_preset_slots[slot];
        }
        return "ACK " + command.substr(0, command.size() - 1);
    }
    return "NACK";
}

// Recognised only in update mode: byte 0 is 0, byte 1 is 2 (opens a transfer with a name) or 3
// (carries a block), with at least four header bytes.
bool FakeDevice::isFirmwarePacket(const Bytes& datagram) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_update_mode && datagram.size() >= 4 && datagram[0] == 0x00 &&
           (datagram[1] == 0x02 || datagram[1] == 0x03);
}

// Bytes 2-3 are read as a big-endian block number, which the acknowledgement 0x00 0x04 echoes. A
// 0x03 block is stored only when it is the expected one and the image is incomplete. Repeats and
// out-of-order blocks are still acknowledged, subject to the fault and to random loss.
bool FakeDevice::handleFirmware(const Bytes& datagram, const FakeFault& fault,
                                const sockaddr_in& from) {
    constexpr size_t kMajorAt = 0x184;
    constexpr size_t kMinorAt = 0x186;
    const uint16_t block = uint16_t((datagram[2] << 8) | datagram[3]);
    int copies = 1;
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (datagram[1] == 0x02) {
            // The name ends at the first zero byte, or at the datagram's end when there is none.
            const auto name_end = std::find(datagram.begin() + 4, datagram.end(), 0);
            m_firmware_name.assign(datagram.begin() + 4, name_end);
            m_firmware_image.clear();
            m_next_block = 1;
            m_firmware_complete = false;
        } else if (block == m_next_block && !m_firmware_complete) {
            m_firmware_image.insert(m_firmware_image.end(), datagram.begin() + 4, datagram.end());
            ++m_next_block;
            // A block with fewer than 256 data bytes ends the image. Example: 1000 bytes arrive as
            // 256, 256, 256 and 232. An image that is a multiple of 256 needs a final block with
            // no data.
            m_firmware_complete = datagram.size() - 4 < 256;
            // The version is taken from the completed image only when the image reaches kMinorAt;
            // a shorter image keeps the previous version.
            if (m_firmware_complete && m_firmware_image.size() > kMinorAt) {
                m_version_major = m_firmware_image[kMajorAt];
                m_version_minor = m_firmware_image[kMinorAt];
            }
        }
        // Applies to any 0x03 packet with that number, stored or repeated.
        closing = datagram[1] == 0x03 && block == m_close_after_block;
        // The first draw drops every copy with probability m_ack_drop; only a survivor is
        // duplicated by the second draw. Example: drop 0.1 and duplicate 0.2 give none 10%, two
        // 18% and one 72%.
        if (m_ack_drop > 0 || m_ack_duplicate > 0) {
            std::uniform_real_distribution<double> chance(0.0, 1.0);
            if (chance(m_loss_random) < m_ack_drop) {
                copies = 0;
            } else if (chance(m_loss_random) < m_ack_duplicate) {
                copies = 2;
            }
        }
    }
    // The block has already been stored above; only its acknowledgement is withheld.
    if (fault.kind == FakeFault::kSilence) {
        return !closing;  // the block is taken, its acknowledgement lost
    }
    uint16_t acked = block;
    // The u16 arithmetic wraps, so kDuplicateAck on block 0 acknowledges 65535.
    if (fault.kind == FakeFault::kDuplicateAck) {
        acked = uint16_t(block - 1);
    } else if (fault.kind == FakeFault::kWrongAck) {
        acked = uint16_t(block + 7);
    }
    for (int i = 0; i < copies; ++i) {
        send({0x00, 0x04, uint8_t(acked >> 8), uint8_t(acked)}, from, false);
    }
    return !closing;
}

// Caller holds m_mutex. The sequence number and payload type are echoed, and the type picks the
// state message. An unknown type, an unparsable payload, or a msg_type other than set or get gets
// a NACK with no body. A set merges into the state and returns no body; a get returns the request
// as filled from state by fillFromState.
FakeDevice::Reply FakeDevice::answerFrame(const DecodedFrame& request) {
    Reply reply;
    reply.header.msg_type = kResponse;
    reply.header.seq_num = request.header.seq_num;
    reply.header.ack = kAck;
    reply.header.payload_type = request.header.payload_type;

    google::protobuf::Message* state = nullptr;
    switch (request.header.payload_type) {
        case kPayloadSystem:
            state = &m_system;
            break;
        case kPayloadDsp:
            state = &m_dsp;
            break;
        case kPayloadAmp:
            state = &m_amp;
            break;
        case kPayloadDbg:
            state = &m_dbg;
            break;
        default:
            break;
    }
    // New() makes an empty message of the state's own type, owned here, into which the request is
    // parsed.
    std::unique_ptr<google::protobuf::Message> body(state ? state->New() : nullptr);
    if (!body ||
        !body->ParsePartialFromArray(request.payload.data(), int(request.payload.size())) ||
        (request.header.msg_type != kSetRequest && request.header.msg_type != kGetRequest)) {
        reply.header.ack = kNack;
        reply.header.payload_type = kPayloadNone;
        return reply;
    }
    if (request.header.msg_type == kSetRequest) {
        mergeById(*state, *body);
        reply.header.payload_type = kPayloadNone;
        return reply;
    }
    fillFromState(*body, *state);
    // Meter values are written only into the reply body.
    if (m_meters && state == &m_dsp) {
        m_meters->fill(static_cast<dsp_t&>(*body), m_dsp);
    }
    reply.payload = serialize(*body);
    return reply;
}

// Header faults are applied before encoding, and byte faults are applied on the encoded frame.
// kStaleFirst sends an extra copy with the previous sequence number ahead of the real reply.
void FakeDevice::sendFrameReply(Reply reply, const FakeFault& fault, const sockaddr_in& to) {
    const FakeFault::Kind kind = fault.kind;
    // AMP unless the reply is already AMP, then DBG, so it always differs from the reply's own
    // type.
    const uint32_t other_type =
        reply.header.payload_type == kPayloadAmp ? kPayloadDbg : kPayloadAmp;
    switch (kind) {
        case FakeFault::kErr:
            reply.header.ack = kErr;
            break;
        case FakeFault::kNackSameType:
            reply.header.ack = kNack;
            break;
        case FakeFault::kNackOtherType:
            reply.header.ack = kNack;
            reply.header.payload_type = other_type;
            reply.payload.clear();
            break;
        case FakeFault::kWrongSeq:
            // For sequence numbers 1..127 this always gives a different value in that range: 5
            // becomes 6, and 127 becomes 1.
            reply.header.seq_num = reply.header.seq_num % 127 + 1;
            break;
        case FakeFault::kWrongPayload:
            reply.header.payload_type = other_type;
            break;
        case FakeFault::kNoAck:
            // ack is optional in WireHeader, so reset() leaves it out of the encoded header.
            reply.header.ack.reset();
            break;
        case FakeFault::kStaleFirst: {
            WireHeader stale = reply.header;
            // Wraps 1 back to 127, the same range as kWrongSeq.
            stale.seq_num = stale.seq_num == 1 ? 127 : stale.seq_num - 1;
            send(encodeFrame(encodeHeader(stale), reply.payload), to, false);
            break;
        }
        default:
            break;
    }
    Bytes frame = encodeFrame(encodeHeader(reply.header), reply.payload);
    if (kind == FakeFault::kBadCrc) {
        // The last byte is the low byte of the trailing big-endian CRC, as the kHeaderPastEnd
        // branch shows.
        frame.back() ^= 0xFF;
    } else if (kind == FakeFault::kTruncated) {
        // arg is clamped to at least zero and at most the frame size, so the frame never grows.
        frame.resize(std::min(frame.size(), size_t(std::max(fault.arg, 0))));
    } else if (kind == FakeFault::kHeaderPastEnd) {
        // Byte 1 becomes the total frame size (low byte only past 255), and the CRC is recomputed,
        // so the frame still passes its CRC check.
        frame[1] = uint8_t(frame.size());
        const uint32_t crc = wireCrc(frame.data(), frame.size() - 4);
        for (int i = 0; i < 4; ++i) {
            frame[frame.size() - 4 + i] = uint8_t(crc >> (24 - 8 * i));
        }
    }
    send(frame, to, kind == FakeFault::kOtherPort);
}

// The second socket has another source port; send errors are ignored.
void FakeDevice::send(const Bytes& bytes, const sockaddr_in& to, bool other_port) {
    ::sendto(other_port ? m_other_socket : m_socket, bytes.data(), bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Getters return copies taken under the lock, and setters replace whole messages, so tests never
// see a set request half-merged.
qz_msgs::system_t FakeDevice::system() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_system;
}

void FakeDevice::setSystem(const qz_msgs::system_t& system) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_system = system;
}

dsp_t FakeDevice::dsp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dsp;
}

void FakeDevice::setDsp(const dsp_t& dsp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dsp = dsp;
}

amp_t FakeDevice::amp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_amp;
}

void FakeDevice::setAmp(const amp_t& amp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_amp = amp;
}

dbg_t FakeDevice::dbg() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dbg;
}

void FakeDevice::setDbg(const dbg_t& dbg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dbg = dbg;
}

// A completed firmware image also overwrites these.
void FakeDevice::setVersion(int major, int minor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version_major = major;
    m_version_minor = minor;
}

std::string FakeDevice::versionText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return versionLocked();
}

// Caller holds m_mutex. answerText calls this with the lock taken, where calling versionText would
// deadlock on the non-recursive mutex.
std::string FakeDevice::versionLocked() const {
    return std::to_string(m_version_major) + "." + std::to_string(m_version_minor);
}

void FakeDevice::setMeterLevels(float centre_db, float swing_db, uint32_t seed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meters.emplace(centre_db, swing_db, seed);
}

bool FakeDevice::hasPresetSlot(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_preset_slots.count(slot) != 0;
}

bool FakeDevice::inUpdateMode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_update_mode;
}

std::string FakeDevice::firmwareName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware_name;
}

Bytes FakeDevice::firmwareImage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware_image;
}

bool FakeDevice::firmwareComplete() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware_complete;
}

void FakeDevice::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

// The same seed repeats the same drop and duplicate sequence.
void FakeDevice::setAckLoss(double drop, double duplicate, uint32_t seed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ack_drop = drop;
    m_ack_duplicate = duplicate;
    m_loss_random.seed(seed);
}

void FakeDevice::setRefuseUpdateMode(bool refuse) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuse_update_mode = refuse;
}

void FakeDevice::closeAfterBlock(int block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_close_after_block = block;
}

// Appends, so faults from several calls queue in order, one consumed per datagram including text
// and firmware packets.
void FakeDevice::scriptFaults(const std::vector<FakeFault>& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.insert(m_faults.end(), faults.begin(), faults.end());
}

// A negative count queues nothing. A silence fault taken by a firmware packet still lets the block
// be stored but withholds its acknowledgement.
void FakeDevice::dropNext(int count) {
    scriptFaults(
        std::vector<FakeFault>(size_t(std::max(count, 0)), FakeFault{FakeFault::kSilence}));
}

std::vector<LoggedDatagram> FakeDevice::log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void FakeDevice::clearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

// Compares the whole log since the last clearLog, not what arrived after this call.
bool FakeDevice::waitForDatagrams(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_logged.wait_for(lock, timeout, [&] { return m_log.size() >= count; });
}

}  // namespace sim
