/*
 * Builds the multicast query packets for a set of questions and known answers. startPacket writes
 * a header with zero id and flags, followed by the questions. writeRecord appends one record and
 * patches its data length afterwards. finishPacket sets TC and the answer count, then copies the
 * bytes out. encodeQuery appends records to the current packet; when one pushes it past kMaxQuery,
 * it cuts that record off, finishes the packet with TC and starts a question-less packet for it.
 * Each packet gets its own writer, so names are compressed only within that packet.
 */
#include "DnsQuery.h"

#include "DnsWriter.h"

namespace vireo_dnssd {

namespace {

constexpr size_t kHeader = 12;
// The header fields are id at offset 0, flags at 2, question count at 4 and answer count at 6.
constexpr size_t kAnswerCountAt = 6;
constexpr size_t kRecordFixed = 10;  // type, class, TTL, data length

DnsWriter startPacket(const std::vector<DnsQuestion>& questions) {
    DnsWriter packet;
    packet.u16(0);  // id
    packet.u16(0);  // flags: standard query
    packet.u16(uint16_t(questions.size()));
    // The answer, authority and additional counts start at zero; finishPacket patches the answer
    // count.
    packet.u16(0);
    packet.u16(0);
    packet.u16(0);
    for (const DnsQuestion& question : questions) {
        packet.name(question.name);
        packet.u16(question.type);
        // Bit 15 of the class asks for a unicast reply; for example, class 1 with unicast_response
        // set is written as 0x8001.
        packet.u16(uint16_t(question.rrclass | (question.unicast_response ? 0x8000 : 0)));
    }
    return packet;
}

// Record data with the names of PTR, CNAME, NS and SRV compressed.
void writeRdata(DnsWriter& packet, const DnsRecord& record) {
    if (record.type == kTypePtr || record.type == kTypeCname || record.type == kTypeNs) {
        const auto target = rdataName(record.rdata);
        if (target) {
            packet.name(*target);
            return;
        }
    } else if (record.type == kTypeSrv) {
        const auto srv = rdataSrv(record.rdata);
        if (srv) {
            packet.u16(srv->priority);
            packet.u16(srv->weight);
            packet.u16(srv->port);
            packet.name(srv->target);
            return;
        }
    }
    packet.raw(record.rdata.data(), record.rdata.size());
}

void writeRecord(DnsWriter& packet, const DnsRecord& record) {
    packet.name(record.name);
    packet.u16(record.type);
    packet.u16(record.rrclass);
    packet.u32(record.ttl);
    // The length is written as 0 and patched once the compressed data is in place. For example,
    // with length_at 40 and size 52 afterwards, it becomes 52-40-2 = 10.
    const size_t length_at = packet.size();
    packet.u16(0);
    writeRdata(packet, record);
    packet.set16(length_at, uint16_t(packet.size() - length_at - 2));
}

void finishPacket(std::vector<Bytes>& packets, DnsWriter& packet, uint16_t answers,
                  bool truncated) {
    packet.set16(2, truncated ? kFlagTruncated : 0);
    packet.set16(kAnswerCountAt, answers);
    packets.push_back(packet.bytes());
}

}  // namespace

std::vector<Bytes> encodeQuery(const std::vector<DnsQuestion>& questions,
                               const std::vector<DnsRecord>& known) {
    std::vector<Bytes> packets;
    DnsWriter packet = startPacket(questions);
    uint16_t answers = 0;
    for (const DnsRecord& record : known) {
        // Written plain into an empty packet it would not fit: it never does.
        if (kHeader + wireLength(record.name) + kRecordFixed + record.rdata.size() > kMaxQuery) {
            continue;
        }
        const size_t before = packet.size();
        writeRecord(packet, record);
        if (packet.size() > kMaxQuery) {
            // Cutting back to `before` removes the record that overflowed, so `answers` still
            // counts only what stayed in the packet.
            packet.truncate(before);
            finishPacket(packets, packet, answers, true);
            packet = startPacket({});
            answers = 0;
            writeRecord(packet, record);
        }
        ++answers;
    }
    // The last packet never has TC, and it always exists, even when `known` is empty.
    finishPacket(packets, packet, answers, false);
    return packets;
}

}  // namespace vireo_dnssd
