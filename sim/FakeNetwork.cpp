/*
 * Builds and drives a simulated device network from a list of specs, with every per-device vector
 * indexed by the spec's position. The constructor gives each spec a FakeDevice, an mDNS host
 * carrying two services, and a conmon server entry; absent devices get no mDNS host, and absent or
 * conmon_unknown devices get no conmon entry. start() binds the configuration service first, then
 * each device together with its ARCP responder entry, then the conmon, routing and mDNS fakes, and
 * stops everything on the first failure. leave, join, mute and unmute flip the m_left and m_muted
 * flags and push the resulting silence to the fakes. controlSilent combines both flags with the
 * control_silent fault, so join and unmute restore the right state.
 */
#include "FakeNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>

#include "FakeVireoServices.h"
#include "qz_msgs.pb.h"

namespace sim {

namespace {

// Writes two lowercase hex digits per byte in order, so the 8-byte id becomes 16 characters; e.g.
// bytes 0x00, 0x1d start the text with "001d". The 3-char buffer holds two digits plus the
// terminator that snprintf writes.
std::string hex(const std::array<uint8_t, 8>& id) {
    std::string text;
    char digits[3];
    for (uint8_t byte : id) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// The first IPv4 address of the named interface; empty when it has none.
std::string addressOf(const std::string& interface) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // A failed getifaddrs gives the same empty result as an interface without IPv4, so callers
        // cannot tell the two apart.
        return {};
    }
    std::string address;
    // The loop also tests address.empty(), so it stops at the first match; entries with a null
    // ifa_addr or another family are skipped.
    for (const ifaddrs* entry = list; entry && address.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
            interface == entry->ifa_name) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
            address = text;
        }
    }
    ::freeifaddrs(list);
    return address;
}

// TXT records with the manufacturer id replaced.
std::vector<std::string> withManufacturer(std::vector<std::string> txt, const std::string& mf) {
    for (std::string& entry : txt) {
        // rfind from position 0 can only match at the start, so this is a prefix test: "mf=X"
        // becomes "mf=" + mf and other records stay. When there is no "mf=" entry, nothing is
        // added.
        if (entry.rfind("mf=", 0) == 0) {
            entry = "mf=" + mf;
        }
    }
    return txt;
}

std::string hostOf(const FakeNetworkDevice& spec) {
    std::string host = "zeb-" + spec.address;
    for (char& c : host) {
        c = c == '.' ? '-' : c;
    }
    return host;
}

// Both services carry the spec's name and the overridden manufacturer: the media service on the
// ARCP responder's port, and the conmon service with the conmon id in hex in its TXT.
FakeMdnsDevice advertised(const FakeNetworkDevice& spec) {
    FakeMdnsDevice device;
    device.host = hostOf(spec);
    device.address = spec.address;
    device.services.push_back(vireo::service(vireo::Row::kMediaDevice, spec.name,
                                             withManufacturer(vireo::mediaTxt(), spec.manufacturer),
                                             FakeArcpResponder::kPort));
    device.services.push_back(vireo::service(
        vireo::Row::kConmonDevice, spec.name,
        withManufacturer(vireo::conmonTxt(hex(spec.conmon_id)), spec.manufacturer), 8800));
    return device;
}

// The entry points at the FakeDevice control port on the spec's address, so commands relayed by
// the conmon server reach the same fake that answers the device directly.
FakeConmonDevice conmonDevice(const FakeNetworkDevice& spec) {
    FakeConmonDevice device;
    device.name = spec.name;
    device.device_id = spec.conmon_id;
    device.process_id = 3;
    device.macs = {spec.mac};
    device.vireo_model = spec.vireo_model;
    device.product_id = spec.product_id;
    device.software_version = spec.software_version;
    device.firmware_version = spec.firmware_version;
    device.capabilities = spec.capabilities;
    device.model_name = spec.model_name;
    device.model_version = spec.model_version;
    device.address = spec.address;
    device.port = FakeDevice::kControlPort;
    return device;
}

}  // namespace

// Relies on the header's declaration order: m_specs is built before the three flag vectors take
// its size, and m_options is built before m_conmon and m_config read their ports from it.
FakeNetwork::FakeNetwork(std::vector<FakeNetworkDevice> devices, FakeNetworkOptions options)
    : m_specs(std::move(devices)),
      m_options(std::move(options)),
      m_conmon(m_options.conmon_port),
      m_config(m_options.config_port),
      m_left(m_specs.size(), false),
      m_muted(m_specs.size(), false),
      m_in_conmon(m_specs.size(), false) {
    std::string mdns_address = m_options.mdns_address;
    // Without an explicit address, the controller interface's first IPv4 address is used; if the
    // lookup finds none, the empty string is passed on as is.
    if (mdns_address.empty()) {
        mdns_address = addressOf(m_options.controller_interface);
    }
    m_mdns = std::make_unique<FakeMdnsResponder>(mdns_address, m_options.mdns);
    FakeCmmInterface interface;
    interface.name.assign(m_options.controller_interface.begin(),
                          m_options.controller_interface.end());
    interface.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    m_config.setOptions({interface});
    // Devices, flags and later m_routed all share the spec index i, which is the index leave(),
    // join(), mute() and unmute() take.
    for (size_t i = 0; i < m_specs.size(); ++i) {
        const FakeNetworkDevice& spec = m_specs[i];
        auto device = std::make_unique<FakeDevice>(spec.address);
        device->setStatusInterface(m_options.controller_interface);
        qz_msgs::system_t system;
        system.set_location(spec.location);
        device->setSystem(system);
        device->setVersion(spec.version_major, spec.version_minor);
        // An absent device is built but silent until join(); control_silent keeps it silent
        // whatever else happens.
        device->setSilent(spec.faults.control_silent || !spec.present);
        m_devices.push_back(std::move(device));
        // Absent devices count as already left, so join() accepts them and leave() refuses them.
        m_left[i] = !spec.present;
        // m_in_conmon records that the entry exists, so join() adds one only if it is still
        // missing.
        if (spec.present && !spec.faults.conmon_unknown) {
            m_conmon.addDevice(conmonDevice(spec));
            m_in_conmon[i] = true;
        }
        if (spec.present) {
            m_mdns->addDevice(advertised(spec));
        }
    }
}

FakeNetwork::~FakeNetwork() {
    stop();
}

// Only the low 16 bits of n reach the ids: n = 258 sets mac[4], mac[5] and conmon_id[6],
// conmon_id[7] to 0x01, 0x02. Every other field keeps the struct's defaults.
FakeNetworkDevice FakeNetwork::amplifier(const std::string& name, const std::string& address,
                                         int n) {
    FakeNetworkDevice device;
    device.name = name;
    device.address = address;
    device.mac[4] = uint8_t(n >> 8);
    device.mac[5] = uint8_t(n);
    device.conmon_id[6] = uint8_t(n >> 8);
    device.conmon_id[7] = uint8_t(n);
    device.location = "Rack " + std::to_string(n);
    return device;
}

// Linear scan; when names repeat, the first index wins.
int FakeNetwork::indexOf(const std::string& name) const {
    for (size_t i = 0; i < m_specs.size(); ++i) {
        if (m_specs[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

bool FakeNetwork::start() {
    if (m_started) {
        return false;
    }
    // The flag is set before anything binds, so even a failed start makes every later call return
    // false.
    m_started = true;
    if (!m_config.start()) {
        stop();
        return false;
    }
    // Registering in spec order makes m_routed[i] the responder index of device i. A failure
    // partway leaves m_routed holding only the earlier devices, which is why leave() and join()
    // check its size.
    for (size_t i = 0; i < m_specs.size(); ++i) {
        const int routed =
            m_routing.addDevice(m_specs[i].address, fakeArcpDevice(m_specs[i].name, 2, 2));
        if (!m_devices[i]->start() || routed < 0) {
            stop();
            return false;
        }
        // Absent devices also start silent on ARCP, in line with their m_left flag.
        m_routing.setSilent(size_t(routed), m_specs[i].faults.routing_silent || m_left[i]);
        m_routed.push_back(routed);
    }
    if (!m_conmon.start() || !m_routing.start() || !m_mdns->start()) {
        stop();
        return false;
    }
    return true;
}

bool FakeNetwork::leave(size_t index) {
    // at() throws std::out_of_range for a bad index before any state changes.
    if (m_left.at(index)) {
        return false;
    }
    m_left[index] = true;
    m_mdns->removeDevice(hostOf(m_specs.at(index)));
    // A zero period with empty text stops the periodic status announcements; join() does not
    // restart them, which is left to the caller.
    m_devices.at(index)->sendStatusEvery(std::chrono::milliseconds(0), {});
    m_devices.at(index)->setSilent(true);
    // Before start() there is no routing entry; start() then reads m_left to set the routing
    // silence.
    if (index < m_routed.size()) {
        m_routing.setSilent(size_t(m_routed[index]), true);
    }
    return true;
}

bool FakeNetwork::join(size_t index) {
    if (!m_left.at(index)) {
        return false;
    }
    m_left[index] = false;
    const FakeNetworkDevice& spec = m_specs[index];
    // With m_left now false, the device answers unless it is muted or has the control_silent
    // fault.
    m_devices[index]->setSilent(controlSilent(index));
    if (index < m_routed.size()) {
        m_routing.setSilent(size_t(m_routed[index]), spec.faults.routing_silent);
    }
    // A device that was absent at construction gets its conmon entry on its first join;
    // conmon_unknown keeps it out every time.
    if (!m_in_conmon[index] && !spec.faults.conmon_unknown) {
        m_conmon.addDevice(conmonDevice(spec));
        m_in_conmon[index] = true;
    }
    // Advertises again under the same host name that leave() removed.
    m_mdns->addDevice(advertised(spec));
    return true;
}

bool FakeNetwork::mute(size_t index) {
    if (m_muted.at(index)) {
        return false;
    }
    m_muted[index] = true;
    // Only the control port goes quiet; the mDNS, routing and conmon state stay as they are.
    m_devices.at(index)->setSilent(true);
    return true;
}

bool FakeNetwork::unmute(size_t index) {
    if (!m_muted.at(index)) {
        return false;
    }
    m_muted[index] = false;
    // A device that has left stays silent after unmute, because m_left still counts.
    m_devices.at(index)->setSilent(controlSilent(index));
    return true;
}

bool FakeNetwork::controlSilent(size_t index) const {
    return m_left.at(index) || m_muted.at(index) || m_specs.at(index).faults.control_silent;
}

// Devices, routing and mDNS keep running; only the PC-side services go.
void FakeNetwork::stopServices() {
    m_conmon.stop();
    m_config.stop();
}

bool FakeNetwork::startServices() {
    // && short-circuits: if the configuration service cannot bind, the conmon server is not
    // started.
    return m_config.start() && m_conmon.start();
}

// Announcements stop first, then routing and conmon, then every device, and the configuration
// service last; every fake is asked to stop, whatever start() reached.
void FakeNetwork::stop() {
    m_mdns->stop();
    m_routing.stop();
    m_conmon.stop();
    for (const std::unique_ptr<FakeDevice>& device : m_devices) {
        device->stop();
    }
    m_config.stop();
}

}  // namespace sim
