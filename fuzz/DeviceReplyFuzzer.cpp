#include <cstddef>
#include <cstdint>
#include <iostream>

#include <google/protobuf/stubs/logging.h>

#include "ZEB_Device.h"
#include "qz_amp.pb.h"
#include "qz_dbg.pb.h"
#include "qz_dsp.pb.h"
#include "qz_msgs.pb.h"

namespace {

template <class Reply>
void check(const zeb::Frame& frame, uint8_t seq_num) {
    Reply reply;
    const int result = zeb::ZEB_Device::GetResponse(frame, seq_num, reply);
    if (result < zeb::ZEB_Device::kSuccess || result > zeb::ZEB_Device::kWrongMessage) {
        __builtin_trap();
    }
    // Past the CRC check too, which fuzzed bytes rarely pass.
    Reply parsed;
    zeb::ZEB_Device::ParseResponse(frame, seq_num, parsed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each rejected frame logs a line, and protobuf one more per header it cannot read.
    std::clog.rdbuf(nullptr);
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zeb::Frame frame(data, data + size);
    const uint8_t seq_num = size > 0 ? uint8_t(data[size - 1] % 128) : 1;
    check<qz_msgs::system_t>(frame, seq_num);
    check<dsp_t>(frame, seq_num);
    check<amp_t>(frame, seq_num);
    check<dbg_t>(frame, seq_num);
    QString text;
    zeb::ZEB_Device::GetResponse(frame, text);
    return 0;
}
