// Arbitrary datagrams from a handful of hosts into a running responder, on a
// made-up clock. The input is a series of chunks: a five-byte head (sending
// host, source port, time step in 50 ms, length in two bytes, big end first)
// and then that many bytes of datagram. Whatever arrives, the engine must
// keep its bounds: unicast answers per pass, instances per host, and only
// well-formed packets of a sane size on the wire.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "discovery/mdns_engine.h"

namespace {

using namespace ondira::mdns;

constexpr std::size_t HOSTS = 8;
constexpr std::size_t MAX_WIRE = 9000;

Announcement own_announcement() {
    Announcement a;
    a.instance_name = "Fuzz";
    a.host_name = "id-fuzz.local.";
    a.address = {10, 0, 0, 1};
    a.txt = {{"id", "id-fuzz"}, {"name", "Fuzz"}, {"os", "linux"}};
    return a;
}

void check_output(Engine& engine, std::set<std::string>& live) {
    std::size_t unicast = 0;
    for (const auto& out : engine.take_outgoing()) {
        if (out.unicast_to) ++unicast;
        if (out.packet.size() > MAX_WIRE || !parse_message(out.packet)) std::abort();
    }
    if (unicast > MAX_QUEUED_UNICAST) std::abort();
    for (const auto& e : engine.take_events()) {
        if (const auto* r = std::get_if<ServiceResolved>(&e)) {
            if (r->ipv4.empty()) std::abort();
            live.insert(r->full_name);
        } else {
            live.erase(std::get<ServiceRemoved>(e).full_name);
        }
    }
    // Only records from the fuzzed hosts reach the cache.
    if (live.size() > HOSTS * MAX_INSTANCES_PER_SOURCE) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto created = Engine::create(own_announcement(), SERVICE_TYPE, MDNS_PORT, 1);
    if (!created) std::abort();
    Engine engine = std::move(*created);
    auto now = Clock::time_point{} + std::chrono::hours(1);
    engine.start(now);
    std::set<std::string> live;

    while (size >= 5) {
        const std::uint8_t host = data[0];
        const std::uint8_t port = data[1];
        const std::uint8_t step = data[2];
        std::size_t len = static_cast<std::size_t>(data[3]) << 8 | data[4];
        data += 5;
        size -= 5;
        if (len > size) len = size;
        Datagram d;
        d.bytes.assign(data, data + len);
        d.source = {10, 0, 0, static_cast<std::uint8_t>(2 + host % HOSTS)};
        d.source_port = port % 4 ? MDNS_PORT : static_cast<std::uint16_t>(40000 + port);
        data += len;
        size -= len;

        engine.receive(d, now);
        // Steps of up to about 13 s, and now and then a jump past every
        // lifetime, so that expiry, refreshes and back-offs run too.
        now += step == 255 ? std::chrono::duration_cast<Clock::duration>(std::chrono::hours(2))
                           : std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(50) * step);
        engine.tick(now);
        check_output(engine, live);
        if (engine.next_deadline() < now) std::abort();
    }
    return 0;
}
