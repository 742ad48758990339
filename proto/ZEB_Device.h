#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "PayloadTraits.h"

namespace google::protobuf {
class MessageLite;
}

namespace zeb {

using Frame = std::vector<uint8_t>;

// The protocol side of a connection to one device: numbers requests, frames them, hands
// them to the transport, checks the replies the transport hands back and retries. Results:
// 0 success, 1 no response, 2 communications failure (CRC mismatch or ERR), 3 refused (NACK),
// 4 wrong message.
//
// Nothing here waits. A request is queued; it goes out once the requests before it have
// ended, and its handler runs with the result when a reply is accepted or its rounds are
// spent. One request is on the wire at a time, in the order asked. A handler may queue
// further requests or drop them all; it must not delete the connection (deleteLater does).
class ZEB_Device {
public:
    enum Result {
        kSuccess = 0,
        kNoResponse = 1,
        kCommsFailure = 2,
        kRefused = 3,
        kWrongMessage = 4
    };

    template <class Reply>
    using ReplyHandler = std::function<void(int result, const Reply& reply)>;
    using TextHandler = std::function<void(int result, const QString& reply)>;

    ZEB_Device();
    virtual ~ZEB_Device();
    ZEB_Device(const ZEB_Device&) = delete;
    ZEB_Device& operator=(const ZEB_Device&) = delete;

    // Framed request; `done` (may be empty) gets the result and the reply, which holds what
    // an accepted reply carried and is empty otherwise.
    template <class Reply, class Request>
    void SendRequest(qz_msgs::header_t::MSG_TYPES msg_type, const Request& request,
                     ReplyHandler<Reply> done = nullptr) {
        static_assert(PayloadTraits<Request>::requestable, "no request frame carries this payload");
        auto handler = [done = std::move(done)](int result,
                                                const google::protobuf::MessageLite& reply) {
            if (done) {
                done(result, static_cast<const Reply&>(reply));
            }
        };
        QueueFramed(msg_type, PayloadTraits<Request>::type, std::make_unique<Request>(request),
                    PayloadTraits<Reply>::type, std::make_unique<Reply>(), std::move(handler));
    }

    // Text request, sent as it is; `done` gets 0, 1 or 3 and the reply's text.
    void SendRequest(qz_msgs::header_t::MSG_TYPES msg_type, const QString& text,
                     TextHandler done = nullptr);

    // Forgets the request on the wire and every queued one; their handlers never run.
    void DropRequests();
    // Requests queued, the one on the wire included.
    size_t PendingRequests() const { return m_queue.size(); }

    // The check of one received datagram against a framed request, with its log lines.
    template <class Reply>
    static int GetResponse(const Frame& datagram, uint8_t seq_num, Reply& reply) {
        return GetFramedResponse(datagram, seq_num, PayloadTraits<Reply>::type, reply);
    }
    // The same for a text request: 1 for an empty datagram, 3 for a text holding "NACK".
    static int GetResponse(const Frame& datagram, QString& reply);

    template <class Reply>
    static bool ParseResponse(const Frame& frame, uint8_t seq_num, Reply& reply) {
        qz_msgs::header_t header;
        return ParseFramedResponse(frame, seq_num, PayloadTraits<Reply>::type, header, reply);
    }

    template <class Payload>
    static void BuildFrame(qz_msgs::header_t::MSG_TYPES msg_type, uint8_t seq_num,
                           const Payload& payload, Frame& frame) {
        static_assert(PayloadTraits<Payload>::requestable, "no request frame carries this payload");
        BuildAnyFrame(msg_type, PayloadTraits<Payload>::type, seq_num, payload, frame);
    }

    static uint32_t Crc32(const uint8_t* data, size_t length);

protected:
    virtual bool SendText(const QString& text) = 0;
    virtual bool SendFrame(const Frame& frame) = 0;
    // Begins one round's wait for a reply. Until StopAwaiting, the transport hands each
    // datagram from the device to DatagramReceived, and calls WaitEnded once the wait has
    // passed without a reply. Neither may be called from inside AwaitReply.
    virtual void AwaitReply() = 0;
    virtual void StopAwaiting() = 0;

    void DatagramReceived(const Frame& datagram);
    void WaitEnded();

private:
    struct Exchange;
    using FramedHandler = std::function<void(int, const google::protobuf::MessageLite&)>;

    void QueueFramed(qz_msgs::header_t::MSG_TYPES msg_type,
                     qz_msgs::header_t::PAYLOAD_TYPES request_type,
                     std::unique_ptr<google::protobuf::MessageLite> request,
                     qz_msgs::header_t::PAYLOAD_TYPES reply_type,
                     std::unique_ptr<google::protobuf::MessageLite> reply, FramedHandler done);
    void Queue(std::unique_ptr<Exchange> exchange);
    void Start();
    // One round ended with `result`: resend, wait again or finish, as the round rules say.
    void RoundEnded(int result);
    void Finish(int result);

    static void BuildAnyFrame(qz_msgs::header_t::MSG_TYPES msg_type,
                              qz_msgs::header_t::PAYLOAD_TYPES payload_type, uint8_t seq_num,
                              const google::protobuf::MessageLite& payload, Frame& frame);
    static int GetFramedResponse(const Frame& datagram, uint8_t seq_num,
                                 qz_msgs::header_t::PAYLOAD_TYPES expected,
                                 google::protobuf::MessageLite& reply);
    static bool ParseFramedResponse(const Frame& frame, uint8_t seq_num,
                                    qz_msgs::header_t::PAYLOAD_TYPES expected,
                                    qz_msgs::header_t& header,
                                    google::protobuf::MessageLite& reply);

    uint8_t m_seq_num = 1;
    // The front one is on the wire.
    std::deque<std::unique_ptr<Exchange>> m_queue;
};

}  // namespace zeb
