// Encodes a query with a random cache of known answers and reads every packet back with the
// strict parser: each fits the limit, TC is set on all packets but the last, only the first
// asks the question, and the known answers come back whole, in order, leaving out only those
// too large for any packet.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "DnsQuery.h"

namespace {

using vireo_dnssd::Bytes;
using vireo_dnssd::DnsRecord;
using vireo_dnssd::Labels;

// Aborting turns any failed property into a crash that the fuzzer records along with its input.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Names share labels from a few choices, so that compression has suffixes to find.
Labels randomName(FuzzedDataProvider& in) {
    static const char* const kLabels[] = {
        "local", "_udp", "_tcp", "_vireo-arc", "_vireo-cmc", "Corvanti AMP-0001", "amp-1", "LOCAL"};
    Labels name;
    // The count may be zero, which gives an empty name.
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < count; ++i) {
        std::string label = in.ConsumeBool() ? kLabels[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                             : in.ConsumeRandomLengthString(vireo_dnssd::kMaxLabel);
        // A random string may come back empty; it is replaced so that every label has at least one
        // character.
        if (label.empty()) {
            label = "x";
        }
        name.push_back(label);
        // The name grows one label at a time, and the first label that makes validName fail is
        // dropped and ends the loop, so the name returned always passes validName.
        if (!vireo_dnssd::validName(name)) {
            name.pop_back();
            break;
        }
    }
    return name;
}

Bytes randomRdata(FuzzedDataProvider& in, uint16_t type) {
    Bytes rdata;
    switch (type) {
        case vireo_dnssd::kTypeA:
        case vireo_dnssd::kTypeAaaa:
            rdata = in.ConsumeBytes<uint8_t>(type == vireo_dnssd::kTypeA ? 4 : 16);
            // ConsumeBytes returns fewer bytes once the input runs out; resizing pads with zeros,
            // so A data is always 4 bytes and AAAA data 16.
            rdata.resize(type == vireo_dnssd::kTypeA ? 4 : 16);
            return rdata;
        case vireo_dnssd::kTypePtr:
        case vireo_dnssd::kTypeCname:
        case vireo_dnssd::kTypeNs:
            // The target is stored in plain wire form, so the encoder can read it back with
            // rdataName and compress it again.
            vireo_dnssd::appendWire(rdata, randomName(in));
            return rdata;
        case vireo_dnssd::kTypeSrv:
            rdata = in.ConsumeBytes<uint8_t>(6);
            // These six bytes stand for priority, weight and port, padded like the address types,
            // before the target name.
            rdata.resize(6);
            vireo_dnssd::appendWire(rdata, randomName(in));
            return rdata;
        case vireo_dnssd::kTypeTxt: {
            // Each string is at most 255 bytes, so its length fits the single prefix byte.
            const size_t strings = in.ConsumeIntegralInRange<size_t>(1, 20);
            for (size_t i = 0; i < strings; ++i) {
                const std::string text = in.ConsumeRandomLengthString(255);
                rdata.push_back(uint8_t(text.size()));
                rdata.insert(rdata.end(), text.begin(), text.end());
            }
            return rdata;
        }
        default:
            // Type 10, the only other entry in kTypes, gets up to 1600 opaque bytes, more than
            // kMaxQuery (1472), so some records cannot fit any packet and must be skipped.
            return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1600));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint16_t kTypes[] = {vireo_dnssd::kTypeA,    vireo_dnssd::kTypePtr,
                                      vireo_dnssd::kTypeSrv,  vireo_dnssd::kTypeTxt,
                                      vireo_dnssd::kTypeAaaa, vireo_dnssd::kTypeCname,
                                      vireo_dnssd::kTypeNs,   10};
    FuzzedDataProvider in(data, size);
    vireo_dnssd::DnsQuestion question;
    question.name = randomName(in);
    question.type = in.ConsumeIntegral<uint16_t>();
    // The class stays within 15 bits because the encoder ORs the unicast-response bit into bit 15.
    question.rrclass = in.ConsumeIntegralInRange<uint16_t>(0, 0x7fff);
    question.unicast_response = in.ConsumeBool();
    std::vector<DnsRecord> cache;
    // The 600-record cap bounds each run and still lets the answers spill over several packets.
    while (in.remaining_bytes() > 0 && cache.size() < 600) {
        DnsRecord record;
        // Half the records reuse the question's name, so their names can be compressed against the
        // question.
        record.name = in.ConsumeBool() ? question.name : randomName(in);
        record.type = kTypes[in.ConsumeIntegralInRange<size_t>(0, 7)];
        record.rrclass = in.ConsumeBool() ? vireo_dnssd::kClassIn
                                          : in.ConsumeIntegralInRange<uint16_t>(0, 0x7fff);
        record.ttl = in.ConsumeIntegralInRange<uint32_t>(0, 0x7fffffff);
        record.rdata = randomRdata(in, record.type);
        cache.push_back(std::move(record));
    }

    const std::vector<Bytes> packets = vireo_dnssd::encodeQuery({question}, cache);
    // Even with an empty cache, encodeQuery returns one packet that carries the question.
    check(!packets.empty());
    std::vector<DnsRecord> listed;
    for (size_t p = 0; p < packets.size(); ++p) {
        check(packets[p].size() <= vireo_dnssd::kMaxQuery);
        const auto message = vireo_dnssd::parseDnsMessage(packets[p].data(), packets[p].size());
        check(message.has_value());
        check(message->id == 0);
        check(message->flags == (p + 1 < packets.size() ? vireo_dnssd::kFlagTruncated : 0));
        check(message->authorities.empty() && message->additionals.empty());
        if (p == 0) {
            check(message->questions.size() == 1);
            const auto& asked = message->questions[0];
            check(asked.name == question.name && asked.type == question.type &&
                  asked.rrclass == question.rrclass &&
                  asked.unicast_response == question.unicast_response);
        } else {
            // A continuation packet is started only for a record that overflowed the one before,
            // so it always holds at least one answer.
            check(message->questions.empty() && !message->answers.empty());
        }
        listed.insert(listed.end(), message->answers.begin(), message->answers.end());
    }
    size_t next = 0;
    for (const DnsRecord& record : cache) {
        // This mirrors the encoder's skip test: a 12-byte header, the uncompressed name, 10 fixed
        // bytes and the data. For example, a name of wire length 7 with 1500 data bytes gives
        // 12+7+10+1500 = 1529, which exceeds 1472, so the record is expected to be absent.
        const size_t plain = 12 + vireo_dnssd::wireLength(record.name) + 10 + record.rdata.size();
        if (plain > vireo_dnssd::kMaxQuery) {
            continue;
        }
        // The answers read back are matched one to one, in cache order, against the records that
        // fit.
        check(next < listed.size());
        const DnsRecord& back = listed[next++];
        check(back.name == record.name && back.type == record.type &&
              back.rrclass == record.rrclass && !back.cache_flush && back.ttl == record.ttl &&
              back.rdata == record.rdata);
    }
    // Nothing may come back beyond the records that were expected.
    check(next == listed.size());
    return 0;
}
