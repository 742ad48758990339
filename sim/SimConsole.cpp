/*
 * Turns console lines into SimCommand values and device traffic into printable report lines for
 * zeb-sim. parseSimCommand splits a line into a verb and up to three words, using deviceVerb for
 * the name-only commands and isStatusTriple to check the status text. reportLines escapes text
 * commands with quoted() and decodes binary frames, keeping only set requests. For those, setLine
 * shows the payload in hex and, through messageOf, as a parsed protobuf. isSimAddress checks that
 * an IPv4 address lies in the ranges the simulator may use.
 */
#include "SimConsole.h"
#include "HexText.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

#include "qz_amp.pb.h"
#include "qz_dbg.pb.h"
#include "qz_dsp.pb.h"
#include "qz_msgs.pb.h"

namespace sim {

namespace {

// The header msg_type that reportLines reports; frames of any other type print nothing.
constexpr uint32_t kSetRequest = 1;

// At most nine digits, so an accepted part always fits in an int; empty text is rejected.
bool isDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// "a,b,c", three decimal numbers.
bool isStatusTriple(const std::string& text) {
    // getline drops a trailing empty field, so "1,2,3," yields three parts and is caught only by
    // the last-character test, while "1,,3" fails on its empty middle part. For empty text the
    // loop never runs, and count == 3 fails before text.back() is reached.
    std::istringstream parts(text);
    std::string part;
    int count = 0;
    while (std::getline(parts, part, ',')) {
        if (!isDecimal(part)) {
            return false;
        }
        ++count;
    }
    return count == 3 && text.back() != ',';
}

// Printable, with control characters escaped.
std::string quoted(const Bytes& bytes) {
    // For example, the bytes VERSION plus a carriage return print as "VERSION\r" in quotes. Other
    // control bytes and bytes 0x7F and above become \xHH with uppercase digits.
    std::string text = "\"";
    char escaped[8];
    for (uint8_t b : bytes) {
        if (b == '\r') {
            text += "\\r";
        } else if (b == '\n') {
            text += "\\n";
        } else if (b == '"' || b == '\\') {
            text += '\\';
            text += char(b);
        } else if (b < 0x20 || b >= 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            text += escaped;
        } else {
            text += char(b);
        }
    }
    return text + "\"";
}

// The commands that take a device name only; kNone for any other verb.
SimCommand::Kind deviceVerb(const std::string& verb) {
    // Exact, case-sensitive matches only.
    static const std::pair<const char*, SimCommand::Kind> kVerbs[] = {
        {"leave", SimCommand::kLeave},
        {"join", SimCommand::kJoin},
        {"mute", SimCommand::kMute},
        {"unmute", SimCommand::kUnmute},
    };
    for (const auto& [name, kind] : kVerbs) {
        if (verb == name) {
            return kind;
        }
    }
    return SimCommand::kNone;
}

// Returns a fresh empty message per known payload type for setLine to parse into; nullptr makes
// setLine fall back to hex only.
std::unique_ptr<google::protobuf::Message> messageOf(uint32_t payload_type) {
    switch (payload_type) {
        case qz_msgs::header_t::PYLD_SYSTEM:
            return std::make_unique<qz_msgs::system_t>();
        case qz_msgs::header_t::PYLD_DIRECT_DSP:
            return std::make_unique<qz_msgs::direct_dsp_t>();
        case qz_msgs::header_t::PYLD_DSP:
            return std::make_unique<dsp_t>();
        case qz_msgs::header_t::PYLD_AMP:
            return std::make_unique<amp_t>();
        case qz_msgs::header_t::PYLD_DBG:
            return std::make_unique<dbg_t>();
        default:
            return nullptr;
    }
}

std::string setLine(const std::string& device, const DecodedFrame& frame) {
    std::string line = device + " set ";
    const auto message = messageOf(frame.header.payload_type);
    // An unknown payload type prints its number and raw hex, with no decoding.
    if (!message) {
        return line + "payload type " + std::to_string(frame.header.payload_type) + " [" +
               hexText(frame.payload) + "]";
    }
    line += message->GetTypeName() + " [" + hexText(frame.payload) + "] ";
    // ParsePartialFromArray accepts messages with required fields missing, so only malformed bytes
    // give "(unreadable)"; the hex is printed either way.
    if (message->ParsePartialFromArray(frame.payload.data(), int(frame.payload.size()))) {
        return line + "{" + message->ShortDebugString() + "}";
    }
    return line + "(unreadable)";
}

}  // namespace

SimCommand parseSimCommand(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    SimCommand command;
    // An empty or whitespace-only line yields kNone.
    if (!(words >> verb)) {
        return command;
    }
    std::string argument;
    std::string extra;
    // At most three words after the verb are read; anything past the third is never looked at. A
    // failed extraction leaves the later strings empty, so an empty argument also means an empty
    // extra.
    words >> command.device >> argument >> extra;
    // "quit NAME" is not quit and falls through to kInvalid.
    if (verb == "quit" && command.device.empty()) {
        command.kind = SimCommand::kQuit;
    } else if (const SimCommand::Kind kind = deviceVerb(verb);
               kind != SimCommand::kNone && !command.device.empty() && argument.empty()) {
        command.kind = kind;
    } else if (verb == "status" && !command.device.empty() && isStatusTriple(argument) &&
               extra.empty()) {
        // For example, "status ZEB-AMP-03 1,0,2" gives device "ZEB-AMP-03" and status "amp 1,0,2".
        command.kind = SimCommand::kStatus;
        command.status = "amp " + argument;
    } else {
        // An invalid command may still carry its device word; callers use only error.
        command.kind = SimCommand::kInvalid;
        command.error =
            "commands: status NAME a,b,c | leave NAME | join NAME | mute NAME | unmute NAME | quit";
    }
    return command;
}

std::vector<std::string> reportLines(const std::string& device, const LoggedDatagram& datagram,
                                     bool answered, const std::string& version) {
    const Bytes& bytes = datagram.bytes;
    if (bytes.empty()) {
        return {};
    }
    const std::string sender =
        " from " + datagram.from_address + ":" + std::to_string(datagram.from_port);
    // Binary frames start with a zero byte; any other first byte is reported as a text command.
    if (bytes[0] != 0x00) {
        std::vector<std::string> lines{device + " text " + quoted(bytes) + sender};
        static const std::string kVersion = "VERSION\r";
        // The VERSION line is added only for exactly the bytes "VERSION\r", and only when the
        // device answered.
        if (answered && std::string(bytes.begin(), bytes.end()) == kVersion) {
            lines.push_back(device + " answered VERSION " + version);
        }
        return lines;
    }
    const auto frame = decodeFrame(bytes.data(), bytes.size());
    // Undecodable frames and other message types produce no lines at all.
    if (!frame || frame->header.msg_type != kSetRequest) {
        return {};
    }
    return {setLine(device, *frame) + sender};
}

bool isSimAddress(const std::string& dotted) {
    in_addr address{};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
        return false;
    }
    // Host order lets the prefixes compare as numbers: 192.0.2.x shifted right by 8 gives
    // 0xC00002, and 198.18 is 0xC612, so 198.18.x.x and 198.19.x.x both shifted right by 17 give
    // 0xC612 >> 1.
    const uint32_t host = ntohl(address.s_addr);
    // 127.0.0.0/8, 192.0.2.0/24 and the benchmarking range 198.18.0.0/15.
    return (host >> 24) == 127 || (host >> 8) == 0xC00002 || (host >> 17) == (0xC612u >> 1);
}

}  // namespace sim
