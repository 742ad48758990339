// References and their operations: the reply-running half of the interface.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Engine.h"
#include "Guarded.h"
#include "vireo_dns_sd.h"

using vireo_dnssd::Engine;
using vireo_dnssd::Labels;
using vireo_dnssd::Operation;
using vireo_dnssd::ResultChannel;

// This is the heap object handed to the caller as a DNSServiceRef. The mutex guards processing,
// released and awaited. The object is freed either by DNSServiceRefDeallocate or by the last
// DNSServiceProcessResult call to leave after the reference was released.
struct _DNSServiceRef_t {
    // Shared with the Operation given to the engine (see start), so both sides hold the channel.
    std::shared_ptr<ResultChannel> channel = std::make_shared<ResultChannel>();
    uint64_t operation = 0;
    std::mutex mutex;
    std::condition_variable idle;
    // A handler that calls DNSServiceProcessResult again pushes its thread id a second time, and
    // each return erases one copy.
    std::vector<std::thread::id> processing;  // threads inside DNSServiceProcessResult
    bool released = false;                    // deallocated: no further handler runs
    bool awaited = false;  // a deallocating thread waits for the processing to end and frees it

    bool processingOn(std::thread::id thread) const {
        return std::find(processing.begin(), processing.end(), thread) != processing.end();
    }
};

namespace {

// regtype must parse to exactly two labels, for example "_vireo-arc._udp.". A null or empty domain
// becomes "local.". The joined name must still pass validName.
std::optional<Labels> serviceType(const char* regtype, const char* domain) {
    if (!regtype) {
        return std::nullopt;
    }
    auto type = vireo_dnssd::parseNameText(regtype);
    auto in = vireo_dnssd::parseNameText(domain && *domain ? domain : "local.");
    if (!type || type->size() != 2 || !in || in->empty()) {
        return std::nullopt;
    }
    type->insert(type->end(), in->begin(), in->end());
    if (!vireo_dnssd::validName(*type)) {
        return std::nullopt;
    }
    return type;
}

// The unique_ptr frees the reference on every failing return. Ownership passes to the caller only
// after the engine accepts the operation, which carries the channel.
DNSServiceErrorType start(DNSServiceRef* out, Operation operation) {
    auto ref = std::make_unique<_DNSServiceRef_t>();
    if (!ref->channel->open()) {
        return kDNSServiceErr_NoMemory;
    }
    operation.channel = ref->channel;
    const DNSServiceErrorType error = Engine::add(std::move(operation), &ref->operation);
    if (error != kDNSServiceErr_NoError) {
        return error;
    }
    *out = ref.release();
    return kDNSServiceErr_NoError;
}

}  // namespace

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain,
                                     DNSServiceBrowseReply callBack, void* context) {
    return vireo_dnssd::guarded([&]() -> DNSServiceErrorType {
        // A bad name, a null sdRef and a null callback all give the same BadParam.
        const auto name = serviceType(regtype, domain);
        if (!sdRef || !callBack || !name) {
            return kDNSServiceErr_BadParam;
        }
        Operation operation;
        operation.kind = Operation::Kind::kBrowse;
        operation.ifindex = interfaceIndex;
        operation.name = *name;
        operation.type = vireo_dnssd::kTypePtr;
        operation.browse = callBack;
        operation.context = context;
        return start(sdRef, std::move(operation));
    });
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags,
                                      uint32_t interfaceIndex, const char* name,
                                      const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context) {
    return vireo_dnssd::guarded([&]() -> DNSServiceErrorType {
        auto type = serviceType(regtype, domain);
        // name is one unescaped label, so it is checked against kMaxLabel and taken whole rather
        // than parsed as text; dots inside it stay part of the label.
        if (!sdRef || !callBack || !name || !*name || !type ||
            std::char_traits<char>::length(name) > vireo_dnssd::kMaxLabel) {
            return kDNSServiceErr_BadParam;
        }
        Labels full{name};
        full.insert(full.end(), type->begin(), type->end());
        if (!vireo_dnssd::validName(full)) {
            return kDNSServiceErr_BadParam;
        }
        Operation operation;
        operation.kind = Operation::Kind::kResolve;
        operation.ifindex = interfaceIndex;
        operation.name = full;
        operation.type = vireo_dnssd::kTypeSrv;
        operation.resolve = callBack;
        operation.context = context;
        return start(sdRef, std::move(operation));
    });
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags,
                                          uint32_t interfaceIndex, const char* fullname,
                                          uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context) {
    return vireo_dnssd::guarded([&]() -> DNSServiceErrorType {
        // fullname is parsed as escaped text, while rrtype and rrclass are passed on unchecked.
        const auto name = fullname ? vireo_dnssd::parseNameText(fullname) : std::nullopt;
        if (!sdRef || !callBack || !name || name->empty()) {
            return kDNSServiceErr_BadParam;
        }
        Operation operation;
        operation.kind = Operation::Kind::kQuery;
        operation.ifindex = interfaceIndex;
        operation.name = *name;
        operation.type = rrtype;
        operation.rrclass = rrclass;
        operation.query = callBack;
        operation.context = context;
        return start(sdRef, std::move(operation));
    });
}

int DNSServiceRefSockFD(DNSServiceRef sdRef) {
    return sdRef ? sdRef->channel->callerSocket() : -1;
}

// Registers the thread under the lock, waits on the channel without the lock, runs each handler,
// then deregisters. The last thread out after a release frees the reference, unless a deallocating
// thread is waiting to do it.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
    if (!sdRef) {
        return kDNSServiceErr_BadParam;
    }
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(sdRef->mutex);
        if (sdRef->released) {
            return kDNSServiceErr_BadReference;
        }
        sdRef->processing.push_back(self);
    }
    // The lock is not held while waiting, so DNSServiceRefDeallocate on another thread can still
    // mark the reference released. An empty batch is reported as ServiceNotRunning.
    auto results = sdRef->channel->wait();
    DNSServiceErrorType error =
        results.empty() ? kDNSServiceErr_ServiceNotRunning : kDNSServiceErr_NoError;
    for (size_t i = 0; i < results.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(sdRef->mutex);
            // Checked before each handler, so a handler that deallocates its own reference stops
            // the rest of the batch.
            if (sdRef->released) {
                break;
            }
        }
        // Every handler but the last in the batch gets kDNSServiceFlagsMoreComing.
        results[i](sdRef, i + 1 < results.size() ? kDNSServiceFlagsMoreComing : 0);
    }
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(sdRef->mutex);
        auto& processing = sdRef->processing;
        processing.erase(std::find(processing.begin(), processing.end(), self));
        if (processing.empty() && sdRef->released) {
            if (sdRef->awaited) {
                sdRef->idle.notify_all();  // under the lock: the waiter frees it once we let go
            } else {
                release = true;
            }
        }
    }
    // The delete happens after the lock is dropped, because the mutex lives inside the object.
    if (release) {
        delete sdRef;
    }
    return error;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    if (!sdRef) {
        return;
    }
    try {
        // Removed first so the engine stops feeding the channel before it is closed.
        Engine::remove(sdRef->operation);
    } catch (...) {
        // Out of memory: the operation may stay with the engine, its replies go nowhere.
    }
    sdRef->channel->close();
    {
        std::unique_lock<std::mutex> lock(sdRef->mutex);
        sdRef->released = true;
        if (sdRef->processingOn(std::this_thread::get_id())) {
            return;  // inside its own handler: the last processing call frees it
        }
        if (!sdRef->processing.empty()) {
            // Another thread runs its handlers: the caller may free their context once we
            // return, so wait until they are done.
            sdRef->awaited = true;
            // The predicate guards against spurious wake-ups. The lock scope ends before the
            // delete below, so the mutex is never destroyed while held.
            sdRef->idle.wait(lock, [sdRef] { return sdRef->processing.empty(); });
        }
    }
    delete sdRef;
}

DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags, uint32_t interfaceIndex,
                                              const char* fullname, uint16_t rrtype,
                                              uint16_t rrclass, uint16_t rdlen, const void* rdata) {
    return vireo_dnssd::guarded([&]() -> DNSServiceErrorType {
        const auto name = fullname ? vireo_dnssd::parseNameText(fullname) : std::nullopt;
        // rdata is required only when rdlen is non-zero.
        if (!name || name->empty() || (rdlen > 0 && !rdata)) {
            return kDNSServiceErr_BadParam;
        }
        const auto* bytes = static_cast<const uint8_t*>(rdata);
        // The bytes are copied, so the caller's buffer need not outlive the call.
        const vireo_dnssd::Bytes data =
            rdlen > 0 ? vireo_dnssd::Bytes(bytes, bytes + rdlen) : vireo_dnssd::Bytes();
        // Any parameters that get this far give NoError, since nothing is returned from the
        // reconfirm call.
        Engine::reconfirm(interfaceIndex, *name, rrtype, rrclass, data);
        return kDNSServiceErr_NoError;
    });
}
