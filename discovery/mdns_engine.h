// The protocol logic of the responder and browser, without sockets or
// threads: datagrams and the time go in, datagrams to send and browse events
// come out. The threaded Service pumps it; tests drive it with a made-up
// clock.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "discovery/dns_message.h"
#include "discovery/mdns_cache.h"
#include "discovery/mdns_service.h"
#include "discovery/mdns_socket.h"

namespace ondira::mdns {

inline constexpr std::uint32_t HOST_RECORD_TTL = 120;      // A, SRV
inline constexpr std::uint32_t SERVICE_RECORD_TTL = 4500;  // PTR, TXT
inline constexpr int ANNOUNCEMENTS = 3;                    // 1 s, then 2 s apart
inline constexpr std::size_t MAX_QUERY_SIZE = 1400;        // fits an Ethernet frame
// Known answers that do not fit one query go on in further packets (the
// truncated bit set on all but the last), up to this many packets in all.
inline constexpr std::size_t MAX_QUERY_PACKETS = 8;
// Instances one source address may announce at once: a host runs one
// instance, a few when several users share it. More from one host is a
// flood, and it must not crowd out the other hosts' instances.
inline constexpr std::size_t MAX_INSTANCES_PER_SOURCE = 4;
inline constexpr std::size_t MAX_INSTANCES = 1000;
// Unicast answers waiting to be sent; beyond this a querier's answer is
// dropped (it asks again). Multicast answers and queries are rate-limited
// by the engine itself and never dropped.
inline constexpr std::size_t MAX_QUEUED_UNICAST = 32;
// Name-conflict back-off: after this many renames within the window, each
// further rename waits for the delay after the previous one.
inline constexpr std::size_t RENAMES_BEFORE_BACKOFF = 15;
inline constexpr auto RENAME_WINDOW = std::chrono::seconds(10);
inline constexpr auto RENAME_BACKOFF = std::chrono::seconds(5);

struct Outgoing {
    std::vector<std::uint8_t> packet;
    // Multicast to 224.0.0.251 unless set.
    std::optional<std::pair<Ipv4, std::uint16_t>> unicast_to;
};

class Engine {
public:
    // Fails when the announcement cannot be put on the wire (a host or type
    // label empty or longer than 63 bytes). A longer instance name is cut to
    // 63 bytes at a character boundary, TXT entries to 255 bytes.
    static Result<Engine> create(const Announcement& announcement, const std::string& browse_type,
                                 std::uint16_t mdns_port, std::uint64_t seed);

    void start(Clock::time_point now);
    void receive(const Datagram& datagram, Clock::time_point now);
    void tick(Clock::time_point now);
    Clock::time_point next_deadline() const;

    std::vector<Outgoing> take_outgoing() {
        queued_unicast_ = 0;
        return std::exchange(outgoing_, {});
    }
    std::vector<BrowseEvent> take_events() { return std::exchange(events_, {}); }
    // Our records with TTL 0, for the end.
    std::vector<std::uint8_t> goodbye_packet() const;

    // The device's name changed (a TXT value or the instance name; host,
    // address and port stay): a goodbye for an instance name given up, then
    // the announcements of a fresh start. Fails as create() does.
    Status update_announcement(const Announcement& announcement, Clock::time_point now);

    // "<instance>.<service type>" as announced now: after a name clash with
    // another device the instance becomes "<instance> (2)" and so on.
    std::string own_full_name() const;

private:
    enum OwnIndex {
        OWN_PTR,
        OWN_SRV,
        OWN_TXT,
        OWN_A,
        OWN_SERVICES,  // "_services._dns-sd._udp.local." -> the service type
        OWN_NSEC_INSTANCE,
        OWN_NSEC_HOST,
        OWN_COUNT
    };
    struct OwnRecord {
        ResourceRecord rr;
        std::vector<std::uint8_t> rdata;  // canonical_rdata(rr), kept in step with rr
        std::optional<Clock::time_point> last_multicast;
    };
    using OwnSet = std::bitset<OWN_COUNT>;
    struct PendingAnswer {
        int index;
        Clock::time_point due;
        // Asked only by this host in a truncated query: its known answers
        // still to come may show it has the record already.
        std::optional<Ipv4> only_for;
    };
    struct Instance {
        DnsName name;
        std::optional<ServiceResolved> reported;  // what was last reported, while complete
        bool ever_reported = false;               // resolved since last reported gone
        Clock::time_point next_query = Clock::time_point::max();
        Clock::duration query_interval{};
    };

    Engine(std::vector<OwnRecord> own, std::string label, DnsName browse_type, std::uint16_t port, std::uint64_t seed);

    void handle_query(const Message& m, const Datagram& d, Clock::time_point now);
    void handle_response(const Message& m, Ipv4 source, Clock::time_point now);
    // Another browser's question that ours would repeat: its answer serves us.
    void suppress_duplicate_questions(const Message& m, Clock::time_point now);
    void send_query(std::vector<Question> questions, Clock::time_point now);
    void check_conflict(const Message& m, Clock::time_point now);
    bool rename_allowed(Clock::time_point now);
    void rename_instance(Clock::time_point now);
    // Puts `label` in place of the instance label in every record of ours.
    void set_instance_label(const std::string& label);
    // Forgets what went out and announces three times again, from now.
    void announce_again(Clock::time_point now);
    // Which of our records appear among `records`, with at least half their
    // lifetime left when `fresh_only`. One pass over `records`.
    OwnSet own_records_in(const std::vector<ResourceRecord>& records, bool fresh_only) const;
    // True when anything was cached (or doomed).
    bool cache_relevant(const Message& m, Ipv4 source, Clock::time_point now);
    void update_instances(Clock::time_point now);
    std::optional<ServiceResolved> resolve(const DnsName& instance) const;

    void send_announcement(Clock::time_point now);
    void send_due_answers(Clock::time_point now);
    void send_due_queries(Clock::time_point now);
    std::vector<int> with_additionals(const std::vector<int>& answers) const;
    Message response_of(const std::vector<int>& answers, std::uint32_t max_ttl, bool cache_flush) const;
    void push(const Message& m, std::optional<std::pair<Ipv4, std::uint16_t>> to = {});
    Clock::duration random_delay(int min_ms, int max_ms);

    std::vector<OwnRecord> own_;
    std::string base_label_;  // the instance label asked for
    // Renames so far; it stops counting rather than wrap.
    std::uint64_t renames_ = 0;
    std::deque<Clock::time_point> recent_renames_;  // the last few, oldest first
    DnsName browse_type_;
    std::uint16_t port_;
    std::mt19937_64 rng_;
    RecordCache cache_;

    int announcements_sent_ = ANNOUNCEMENTS;  // none until start()
    Clock::time_point next_announcement_ = Clock::time_point::max();
    std::vector<PendingAnswer> pending_;
    Clock::time_point next_browse_ = Clock::time_point::max();
    bool first_browse_ = true;
    // Set once a refresh is due: when its query goes out. The wait lets
    // another browser's identical question come first and serve us.
    std::optional<Clock::time_point> refresh_query_at_;
    Clock::duration browse_interval_{};
    std::map<std::string, Instance> instances_;  // key: name_key of the instance

    std::vector<Outgoing> outgoing_;
    std::size_t queued_unicast_ = 0;
    std::vector<BrowseEvent> events_;
    bool browse_only_ = false;
};

}  // namespace ondira::mdns
