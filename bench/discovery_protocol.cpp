// N multicast DNS engines on a made-up link and clock: how long until every
// engine has resolved every other one, and how many packets each engine
// sends in each of the first minutes. No processes, no sockets: this shows
// the protocol's own cost, apart from the machine's (bench_discovery
// measures what a person gets from real instances).
//
//   bench_discovery_protocol [N ...]      (default: 10 30 100)
//
// Prints a table and, for bench/report.sh, "RESULT discovery_protocol_<N>_…"
// lines. The first N is the baseline for the ratio column.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "discovery/mdns_engine.h"

namespace {

using namespace std::chrono_literals;
using ondira::mdns::Announcement;
using ondira::mdns::Clock;
using ondira::mdns::Datagram;
using ondira::mdns::Engine;
using ondira::mdns::Ipv4;
using ondira::mdns::MDNS_PORT;
using ondira::mdns::SERVICE_TYPE;
using ondira::mdns::ServiceResolved;

// A switched LAN: a datagram arrives a little after it leaves.
constexpr auto LINK_DELAY = 200us;
// The settled figures skip the first two minutes: main averages what is left and divides by
// MINUTES - 2, so this must stay above 2.
constexpr int MINUTES = 5;

// One copy of a datagram in flight to one engine; a multicast becomes one of these per receiver.
struct Delivery {
    Clock::time_point at;
    std::size_t to;
    Datagram datagram;
    // Compares arrival times only. With std::greater it puts the earliest delivery on top of the
    // queue; the order of deliveries due at the same instant is left open.
    bool operator>(const Delivery& o) const { return at > o.at; }
};

struct Outcome {
    std::optional<double> converged_s;  // from the last start
    std::vector<double> per_minute;     // packets per engine, minute by minute
    std::size_t largest_packet = 0;
    // Minutes 3 to 5, all engines: what was sent.
    std::size_t settled_queries = 0, settled_responses = 0;
    std::map<int, std::size_t> settled_questions;  // by type; 0: known answers only
};

Ipv4 address_of(std::size_t i) {
    return {10, 7, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(1 + i % 250)};
}

// Runs n engines on one thread by jumping the clock from event to event, so five simulated minutes
// take only as long as the work in them.
Outcome simulate(std::size_t n) {
    const Clock::time_point t0{};  // a made-up epoch
    std::vector<Engine> engines;
    engines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Announcement a;
        char id[64];
        std::snprintf(id, sizeof id, "b0000000-0000-4000-8000-%012zu", i);
        a.instance_name = id;
        a.host_name = std::string(id) + ".local.";
        a.address = address_of(i);
        a.txt = {{"id", id}, {"name", "Poste " + std::to_string(i)}, {"os", "linux"}, {"v", "1"}};
        auto e = Engine::create(a, SERVICE_TYPE, MDNS_PORT, 1000 + i);
        // Engines, start times, addresses and link receivers all share one index, so a failed
        // engine ends the run rather than being skipped.
        if (!e) {
            std::fprintf(stderr, "engine %zu: %s\n", i, e.error().c_str());
            std::exit(1);
        }
        engines.push_back(std::move(*e));
    }
    // Started within a second, as a person or a script would start them.
    std::vector<Clock::time_point> start(n);
    // Spreads the starts evenly, the last one at exactly one second: with n = 3 they fall at 0,
    // 0.5 and 1 s. A single engine divides by 1 instead of 0 and starts at t0.
    for (std::size_t i = 0; i < n; ++i) start[i] = t0 + std::chrono::microseconds(1'000'000 * i / (n > 1 ? n - 1 : 1));
    const Clock::time_point last_start = start.back();
    std::vector<bool> started(n, false);
    // Sets of full names, so a service resolved again counts once.
    std::vector<std::set<std::string>> resolved(n);

    std::priority_queue<Delivery, std::vector<Delivery>, std::greater<>> link;
    std::vector<Clock::time_point> sent_at;
    Outcome out;
    const Clock::time_point end = last_start + std::chrono::minutes(MINUTES);

    // Collects what engine i has produced: packets go onto the link, resolved names into its set.
    // It is called after each step that drives an engine, with the instant of that step.
    auto pump = [&](std::size_t i, Clock::time_point now) {
        for (auto& o : engines[i].take_outgoing()) {
            out.largest_packet = std::max(out.largest_packet, o.packet.size());
            sent_at.push_back(now);
            if (now >= last_start + 2min && now < last_start + std::chrono::minutes(MINUTES)) {
                auto m = ondira::mdns::parse_message(o.packet);
                // A packet that does not parse is in neither total, though it still counts as
                // sent.
                if (m && m->is_response()) ++out.settled_responses;
                else if (m) {
                    ++out.settled_queries;
                    for (const auto& q : m->questions) ++out.settled_questions[q.type];
                    if (m->questions.empty()) ++out.settled_questions[0];
                }
            }
            // Moves the packet out, so its size and its parsed content have to be taken before
            // this.
            Datagram d{std::move(o.packet), address_of(i), MDNS_PORT};
            if (o.unicast_to) {
                for (std::size_t j = 0; j < n; ++j)
                    if (address_of(j) == o.unicast_to->first) link.push({now + LINK_DELAY, j, d});
            } else {
                // A multicast reaches the engines already started when it is sent, the sender
                // included; one that starts while it is in flight misses it.
                for (std::size_t j = 0; j < n; ++j)
                    if (started[j]) link.push({now + LINK_DELAY, j, d});
            }
        }
        for (auto& ev : engines[i].take_events()) {
            if (auto* r = std::get_if<ServiceResolved>(&ev)) resolved[i].insert(r->full_name);
        }
        // Checked after every pump until it first succeeds, so the time recorded is that of the
        // event that completed the last list.
        if (!out.converged_s && now >= last_start) {
            bool all = true;
            for (std::size_t j = 0; j < n && all; ++j) all = started[j] && resolved[j].size() >= n - 1;
            if (all) out.converged_s = std::chrono::duration<double>(now - last_start).count();
        }
    };

    Clock::time_point now = t0;
    while (now < end) {
        // The next thing to happen: a start, a delivery or an engine's deadline.
        Clock::time_point next = end;
        for (std::size_t i = 0; i < n; ++i) {
            if (!started[i]) next = std::min(next, start[i]);
            else next = std::min(next, engines[i].next_deadline());
        }
        if (!link.empty()) next = std::min(next, link.top().at);
        // A deadline already past must not turn the clock back.
        now = std::max(now, next);
        if (now >= end) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (!started[i] && start[i] <= now) {
                // Set before pump, which sends multicasts to started engines only, so that the
                // engine also receives its own first packets.
                started[i] = true;
                engines[i].start(now);
                engines[i].tick(now);
                pump(i, now);
            }
        }
        // This ends because whatever pump sends arrives LINK_DELAY later, after now.
        while (!link.empty() && link.top().at <= now) {
            // Copied because pop destroys the top element, and pump pushes onto the same queue.
            Delivery d = link.top();
            link.pop();
            engines[d.to].receive(d.datagram, now);
            engines[d.to].tick(now);
            pump(d.to, now);
        }
        // Deadlines are read again here, since the deliveries above may have moved them.
        for (std::size_t i = 0; i < n; ++i) {
            if (started[i] && engines[i].next_deadline() <= now) {
                engines[i].tick(now);
                pump(i, now);
            }
        }
    }
    for (int m = 0; m < MINUTES; ++m) {
        const auto from = last_start + std::chrono::minutes(m);
        const auto to = from + 1min;
        std::size_t count = 0;
        // Each minute includes its start but not its end, so a packet sent exactly 60 s after the
        // last start counts in the second minute only. Packets sent before the last start count in
        // none.
        for (auto t : sent_at) count += t >= from && t < to;
        out.per_minute.push_back(static_cast<double>(count) / static_cast<double>(n));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10, 30, 100};

    std::printf("%-4s %-14s %-34s %-8s %s\n", "N", "converged (s)", "packets/engine: min 1 2 3 4 5", "largest",
                "min 3-5 vs first N");
    std::optional<double> baseline;
    for (std::size_t n : sizes) {
        const Outcome o = simulate(n);
        // Mean rate per engine over minutes 3 to 5: 6, 4 and 5 packets give 5.0.
        double settled = 0;
        for (int m = 2; m < MINUTES; ++m) settled += o.per_minute[m];
        settled /= MINUTES - 2;
        // The first size is compared with itself and shows x1.00, or x0.00 if it sent nothing in
        // those minutes.
        if (!baseline) baseline = settled;
        char converged[32];
        if (o.converged_s) std::snprintf(converged, sizeof converged, "%.3f", *o.converged_s);
        else std::snprintf(converged, sizeof converged, "no");
        std::string rates;
        for (double r : o.per_minute) {
            char b[16];
            std::snprintf(b, sizeof b, "%.1f ", r);
            rates += b;
        }
        std::printf("%-4zu %-14s %-34s %-8zu x%.2f\n", n, converged, rates.c_str(), o.largest_packet,
                    *baseline > 0 ? settled / *baseline : 0.0);
        // These are totals for all engines over the three minutes, unlike the per-engine rates in
        // the row above.
        std::printf("     min 3-5: %zu queries (", o.settled_queries);
        for (auto [type, count] : o.settled_questions) std::printf(" type %d: %zu", type, count);
        std::printf(" ), %zu responses\n", o.settled_responses);
        // The table says "no" when the engines did not converge, the RESULT line "nan".
        std::printf("RESULT discovery_protocol_%zu_seconds %s\n", n, o.converged_s ? converged : "nan");
        std::printf("RESULT discovery_protocol_%zu_settled_packets_per_minute %.2f\n", n, settled);
    }
    return 0;
}
