/*
 * Queues, frames, sends and checks requests for ZEB_Device, and retries them. A framed request is
 * serialised as a zero byte, a header-length byte, the header, the payload and a big-endian CRC.
 * Queue puts each request behind those already waiting, and Start sends the front one and asks the
 * transport to AwaitReply. The transport answers with DatagramReceived or WaitEnded, and each
 * turns the round into a result for RoundEnded. RoundEnded then resends, waits again or calls
 * Finish, which pops the request, starts the next one and only then runs the handler.
 */
#include "ZEB_Device.h"

#include <iostream>
#include <stdexcept>

namespace zeb {

namespace {

// Rounds a request gets before its last result stands: ten for framed requests, three for text
// ones.
constexpr int kFramedRounds = 10;
constexpr int kTextRounds = 3;
// A frame with a 6-byte header and a 10-byte payload is therefore 22 bytes, and nothing shorter
// than 6 bytes can be parsed.
constexpr size_t kFrameOverhead = 6;  // zero byte, header length, CRC
constexpr uint32_t kCrcPolynomial = 0x04C11DB7;

void logLine(const char* text) {
    std::clog << text << std::endl;
}

// Reads the most significant byte first, the order BuildAnyFrame writes the CRC in.
uint32_t readBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// Works on 32-bit words, each built with its first byte lowest, and a short last word is padded
// with zero bytes: six bytes give two words, the second holding bytes 4 and 5 in its low 16 bits.
// Each word is XORed into the register, which is then shifted 32 times, most significant bit
// first, with the polynomial. No final XOR is applied.
uint32_t ZEB_Device::Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t pos = 0; pos < length; pos += 4) {
        uint32_t word = 0;
        for (size_t i = 0; i < 4 && pos + i < length; ++i) {
            word |= uint32_t(data[pos + i]) << (8 * i);
        }
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        }
    }
    return crc;
}

void ZEB_Device::BuildAnyFrame(qz_msgs::header_t::MSG_TYPES msg_type,
                               qz_msgs::header_t::PAYLOAD_TYPES payload_type, uint8_t seq_num,
                               const google::protobuf::MessageLite& payload, Frame& frame) {
    qz_msgs::header_t header;
    header.set_msg_type(msg_type);
    header.set_payload_type(payload_type);
    header.set_seq_num(seq_num);

    const size_t header_size = header.ByteSizeLong();
    const size_t payload_size = payload.ByteSizeLong();
    // Zero-filled, which leaves byte 0 as the frame's leading zero byte.
    frame.assign(header_size + payload_size + kFrameOverhead, 0);
    frame[1] = uint8_t(header_size);
    // One length byte can describe no header over 255 bytes, so such a header throws, leaving the
    // frame partly written.
    if (header_size > 0xFF || !header.SerializePartialToArray(frame.data() + 2, int(header_size))) {
        throw std::runtime_error("Failed to serialize message header.");
    }
    // The room between header and CRC, which works out to payload_size.
    const int payload_room = int(frame.size() - 2 - header_size - 4);
    if (!payload.SerializePartialToArray(frame.data() + 2 + header_size, payload_room)) {
        throw std::runtime_error("Failed to serialize message payload.");
    }
    // The CRC covers every byte before it, the leading zero and the length byte included. In a
    // 22-byte frame it covers bytes 0 to 17 and fills bytes 18 to 21, most significant byte first.
    const size_t body = frame.size() - 4;
    const uint32_t crc = Crc32(frame.data(), body);
    for (int i = 0; i < 4; ++i) {
        frame[body + i] = uint8_t(crc >> (24 - 8 * i));
    }
}

// One request and its rounds.
struct ZEB_Device::Exchange {
    // Chooses which group of fields below is used; the other group keeps its defaults.
    bool text = false;
    // Framed requests.
    qz_msgs::header_t::MSG_TYPES msg_type = qz_msgs::header_t::MSG_GET_REQ;
    qz_msgs::header_t::PAYLOAD_TYPES request_type = qz_msgs::header_t::PYLD_NONE;
    qz_msgs::header_t::PAYLOAD_TYPES reply_type = qz_msgs::header_t::PYLD_NONE;
    // Kept so the frame can be rebuilt with a fresh sequence number each time the request starts.
    std::unique_ptr<google::protobuf::MessageLite> request;
    // Filled only by the parse of an accepted reply, then handed to the handler.
    std::unique_ptr<google::protobuf::MessageLite> reply;
    FramedHandler framed_done;
    // Resends in RoundEnded send this frame unchanged, its sequence number included.
    Frame frame;
    // Set when the request starts; only a reply with this number is accepted.
    uint8_t seq_num = 0;
    // Text requests.
    QString text_request;
    QString text_reply;
    TextHandler text_done;
    // Rounds counted so far.
    int rounds = 0;
};

ZEB_Device::ZEB_Device() = default;
ZEB_Device::~ZEB_Device() = default;

void ZEB_Device::QueueFramed(qz_msgs::header_t::MSG_TYPES msg_type,
                             qz_msgs::header_t::PAYLOAD_TYPES request_type,
                             std::unique_ptr<google::protobuf::MessageLite> request,
                             qz_msgs::header_t::PAYLOAD_TYPES reply_type,
                             std::unique_ptr<google::protobuf::MessageLite> reply,
                             FramedHandler done) {
    auto exchange = std::make_unique<Exchange>();
    // Built once here so that a message that cannot be serialised fails in the caller; the
    // frame that goes out is built with its sequence number when the request starts.
    BuildAnyFrame(msg_type, request_type, 1, *request, exchange->frame);
    exchange->msg_type = msg_type;
    exchange->request_type = request_type;
    exchange->request = std::move(request);
    exchange->reply_type = reply_type;
    exchange->reply = std::move(reply);
    exchange->framed_done = std::move(done);
    // The exchange is queued only after the trial build has succeeded, so a throw leaves the queue
    // untouched.
    Queue(std::move(exchange));
}

// The message type is not used for text; the text goes out as given.
void ZEB_Device::SendRequest(qz_msgs::header_t::MSG_TYPES, const QString& text, TextHandler done) {
    auto exchange = std::make_unique<Exchange>();
    exchange->text = true;
    exchange->text_request = text;
    exchange->text_done = std::move(done);
    Queue(std::move(exchange));
}

void ZEB_Device::Queue(std::unique_ptr<Exchange> exchange) {
    m_queue.push_back(std::move(exchange));
    // Only a request that finds the queue empty starts here; Finish starts each of the others when
    // the one ahead ends.
    if (m_queue.size() == 1) {
        Start();
    }
}

void ZEB_Device::DropRequests() {
    // StopAwaiting is called only when a request is on the wire. Clearing the queue destroys the
    // exchanges and their unrun handlers.
    if (!m_queue.empty()) {
        StopAwaiting();
        m_queue.clear();
    }
}

void ZEB_Device::Start() {
    Exchange& exchange = *m_queue.front();
    if (exchange.text) {
        SendText(exchange.text_request);
    } else {
        // Sequence numbers run from 1 to 127 and then wrap back to 1, so 0 is never used: after
        // 127 comes 1.
        exchange.seq_num = m_seq_num;
        m_seq_num = m_seq_num + 1 > 127 ? 1 : m_seq_num + 1;
        BuildAnyFrame(exchange.msg_type, exchange.request_type, exchange.seq_num, *exchange.request,
                      exchange.frame);
        SendFrame(exchange.frame);
    }
    AwaitReply();
}

void ZEB_Device::DatagramReceived(const Frame& datagram) {
    // Datagrams that come with no request queued, after DropRequests for one, are ignored.
    if (m_queue.empty()) {
        return;
    }
    Exchange& exchange = *m_queue.front();
    if (exchange.text) {
        // A frame (a late reply to a framed request) is not text: wait on for the reply.
        if (!datagram.empty() && datagram[0] == 0) {
            return;
        }
        // The wait is stopped first so that its timer cannot also end this round through
        // WaitEnded.
        StopAwaiting();
        RoundEnded(GetResponse(datagram, exchange.text_reply));
        return;
    }
    StopAwaiting();
    RoundEnded(GetFramedResponse(datagram, exchange.seq_num, exchange.reply_type, *exchange.reply));
}

void ZEB_Device::WaitEnded() {
    if (m_queue.empty()) {
        return;
    }
    logLine("ZEB_Device::GetResponse(): No response.");
    RoundEnded(kNoResponse);
}

// A framed request: a reply or refusal ends it; silence, a CRC mismatch or ERR resends the
// same frame before the round counts; a wrong message counts without a resend, so the next
// round reads the next datagram. After ten rounds the last result stands. A text request
// resends after silence only, three rounds.
void ZEB_Device::RoundEnded(int result) {
    Exchange& exchange = *m_queue.front();
    // A success or a refusal ends the request at once, in any round.
    if (result == kSuccess || result == kRefused) {
        Finish(result);
        return;
    }
    // Text rounds yield only success, refusal or no response, so reaching here means silence or an
    // empty datagram.
    if (exchange.text) {
        SendText(exchange.text_request);
        // The text is resent before the count is taken. Rounds 1 and 2 then wait again, and round
        // 3 finishes with kNoResponse.
        if (++exchange.rounds == kTextRounds) {
            logLine("ZEB_Device::SendRequest(): Request timed out.");
            Finish(kNoResponse);
            return;
        }
        AwaitReply();
        return;
    }
    // A wrong message is not resent, because the frame already sent may still be answered; the
    // next round waits for another datagram.
    if (result == kNoResponse || result == kCommsFailure) {
        SendFrame(exchange.frame);
    }
    // Only the tenth round's result decides the log line and the outcome: nine silent rounds
    // followed by a CRC mismatch end with kCommsFailure.
    if (++exchange.rounds < kFramedRounds) {
        AwaitReply();
        return;
    }
    switch (result) {
        case kNoResponse:
            logLine("ZEB_Device::SendRequest(): Request timed out.");
            break;
        case kCommsFailure:
            logLine("ZEB_Device::GetResponse(): Communications failure.");
            break;
        default:
            logLine("ZEB_Device::GetResponse(): Wrong message received");
            break;
    }
    Finish(result);
}

// The next request goes out before the handler runs; the handler may queue more or drop all.
void ZEB_Device::Finish(int result) {
    StopAwaiting();
    // The ended exchange is held here, so the reply passed to the handler stays valid even if the
    // handler drops the queue.
    std::unique_ptr<Exchange> ended = std::move(m_queue.front());
    m_queue.pop_front();
    // The next request starts before the handler runs. Requests the handler queues therefore go
    // behind it, and a DropRequests from the handler drops it too.
    if (!m_queue.empty()) {
        Start();
    }
    if (ended->text) {
        if (ended->text_done) {
            ended->text_done(result, ended->text_reply);
        }
    } else if (ended->framed_done) {
        ended->framed_done(result, *ended->reply);
    }
}

// An empty datagram counts as no reply.
int ZEB_Device::GetFramedResponse(const Frame& frame, uint8_t seq_num,
                                  qz_msgs::header_t::PAYLOAD_TYPES expected,
                                  google::protobuf::MessageLite& reply) {
    if (frame.empty()) {
        logLine("ZEB_Device::GetResponse(): No response.");
        return kNoResponse;
    }
    // A datagram under four bytes cannot hold a CRC, so it counts as a communications failure. So
    // does a stored CRC that differs from the one computed over the bytes before it.
    if (frame.size() < 4 ||
        Crc32(frame.data(), frame.size() - 4) != readBigEndian32(frame.data() + frame.size() - 4)) {
        logLine("ZEB_Device::GetResponse(): CRC mismatch");
        return kCommsFailure;
    }
    qz_msgs::header_t header;
    // The parser accepts a NACK even with an unexpected payload type. That gives kRefused with the
    // reply left unfilled.
    if (ParseFramedResponse(frame, seq_num, expected, header, reply)) {
        return header.ack() == qz_msgs::header_t::NACK ? kRefused : kSuccess;
    }
    logLine("Bad message header:");
    // Logs whatever the parse filled in before it stopped, with defaults for the fields it never
    // reached.
    std::clog << " msg_type: " << header.msg_type() << " pyld_type: " << header.payload_type()
              << " seq_num: " << header.seq_num() << " has_ack: " << (header.has_ack() ? 1 : 0)
              << " ack: " << header.ack() << std::endl;
    // ERR counts as a communications failure, so RoundEnded resends. Any other rejection counts as
    // a wrong message and is not resent.
    if (header.ack() == qz_msgs::header_t::ERR) {
        return kCommsFailure;
    }
    logLine("ZEB_Device::GetResponse(): Wrong message received");
    return kWrongMessage;
}

bool ZEB_Device::ParseFramedResponse(const Frame& frame, uint8_t seq_num,
                                     qz_msgs::header_t::PAYLOAD_TYPES expected,
                                     qz_msgs::header_t& header,
                                     google::protobuf::MessageLite& reply) {
    // Byte 1 holds the header length. A 22-byte frame with header length 6 passes the size checks,
    // since 6 + 6 <= 22.
    const size_t header_size = frame.size() >= 2 ? frame[1] : 0;
    if (frame.size() < kFrameOverhead || header_size + kFrameOverhead > frame.size() ||
        !header.ParseFromArray(frame.data() + 2, int(header_size))) {
        logLine("Could not parse message");
        return false;
    }
    // The ack field is what decides between success, refusal and ERR, so a reply without it is
    // rejected.
    if (!header.has_ack()) {
        logLine("ACK/NACK field expected");
        return false;
    }
    if (header.ack() == qz_msgs::header_t::ERR) {
        logLine("Received ERR from device");
        return false;
    }
    if (header.msg_type() != qz_msgs::header_t::MSG_RESP) {
        logLine("Unexpected response type");
        return false;
    }
    // A stale reply to an earlier round or request carries another number and is rejected here.
    if (header.seq_num() != seq_num) {
        std::clog << "Sequence number mismatch. Got " << header.seq_num() << ", expected "
                  << unsigned(seq_num) << std::endl;
        return false;
    }
    if (header.payload_type() != expected) {
        if (header.ack() == qz_msgs::header_t::NACK) {
            return true;
        }
        logLine("Payload type mismatch");
        return false;
    }
    // Whatever lies between header and CRC: for 22 bytes and header length 6, that is 10 bytes
    // starting at offset 8.
    const size_t payload_size = frame.size() - header_size - kFrameOverhead;
    return reply.ParseFromArray(frame.data() + 2 + header_size, int(payload_size));
}

// The text runs up to the first zero byte.
int ZEB_Device::GetResponse(const Frame& datagram, QString& reply) {
    if (datagram.empty()) {
        logLine("ZEB_Device::GetResponse(): No response.");
        return kNoResponse;
    }
    const char* text = reinterpret_cast<const char*>(datagram.data());
    // qstrnlen stops at the first zero byte or at the datagram's end, so text without a terminator
    // is taken whole.
    reply = QString::fromUtf8(text, int(qstrnlen(text, uint(datagram.size()))));
    // Any occurrence of NACK anywhere in the text counts as a refusal.
    return reply.contains(QLatin1String("NACK")) ? kRefused : kSuccess;
}

}  // namespace zeb
