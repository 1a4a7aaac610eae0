// The responder's protocol logic driven with a made-up clock and a made-up
// network: announcement schedule, answers, suppression, cache lifetimes.
#include "discovery/mdns_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace ondira::mdns {
namespace {

using namespace std::chrono_literals;

// Zero point of the made-up clock. Tests pass every time to start, receive and tick as an offset
// from it, so nothing here waits for real time.
const Clock::time_point T0 = Clock::time_point{} + 10000s;
const DnsName SERVICE = parse_dotted_name(SERVICE_TYPE);

// The port is left as Announcement initialises it, and tests that read the SRV record expect 4455.
// The order of the TXT entries matters, because tests compare them as a sequence.
Announcement announcement(const std::string& instance, const std::string& id, Ipv4 ip) {
    Announcement a;
    a.instance_name = instance;
    a.host_name = id + ".local.";
    a.address = ip;
    a.txt = {{"id", id}, {"name", instance}, {"os", "linux"}};
    return a;
}

// Engines that share a link are given different seeds by the tests that build them.
Engine engine(const Announcement& a, std::uint64_t seed = 1) {
    auto e = Engine::create(a, SERVICE_TYPE, MDNS_PORT, seed);
    EXPECT_TRUE(e.ok()) << e.error();
    return std::move(*e);
}

Message parse(const Outgoing& o) {
    auto m = parse_message(o.packet);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
    // recorded here and an empty message is returned.
    EXPECT_TRUE(m.ok());
    return m.ok() ? *m : Message{};
}

// The source port is a parameter because the engine treats a query from any port other than
// MDNS_PORT as one from a plain DNS resolver.
Datagram datagram(const Message& m, Ipv4 from, std::uint16_t port = MDNS_PORT) {
    auto wire = serialize_message(m);
    EXPECT_TRUE(wire.ok());
    return Datagram{*wire, from, port};
}

ResourceRecord rr(const DnsName& name, std::uint16_t type, std::uint32_t ttl, RecordData data, bool flush) {
    ResourceRecord r;
    r.name = name;
    r.type = type;
    r.ttl = ttl;
    r.data = std::move(data);
    r.cache_flush = flush;
    return r;
}

// A peer's records as a hand-made response, so that TTLs and data can vary.
Message peer_response(const std::string& instance, const std::string& host, Ipv4 ip, std::vector<std::string> txt,
                      std::uint32_t ttl_ptr = 4500, std::uint32_t ttl_host = 120) {
    DnsName inst = SERVICE;
    inst.insert(inst.begin(), instance);
    const DnsName h = parse_dotted_name(host);
    Message m;
    m.flags = flag::RESPONSE | flag::AUTHORITATIVE;
    m.answers.push_back(rr(SERVICE, rr_type::PTR, ttl_ptr, PtrData{inst}, false));
    m.answers.push_back(rr(inst, rr_type::SRV, ttl_host, SrvData{0, 0, 4455, h}, true));
    m.answers.push_back(rr(inst, rr_type::TXT, ttl_ptr, TxtData{std::move(txt)}, true));
    m.answers.push_back(rr(h, rr_type::A, ttl_host, AData{ip}, true));
    return m;
}

// Starts an engine and lets its three announcements go out.
void settle(Engine& e) {
    // The offsets match the announcement schedule of 0, 1 and 3 seconds. The output is then thrown
    // away, so what a test takes afterwards was caused by the test itself or by a later browse
    // query.
    e.start(T0);
    for (auto t : {0s, 1s, 3s}) e.tick(T0 + t);
    (void)e.take_outgoing();
}

// The responses among what an engine sends, announcements left out.
std::vector<Outgoing> answers_of(std::vector<Outgoing> out) {
    // An announcement is told from a reply by its size: five or more records in the answer
    // section. The replies tested here carry fewer and put supporting records in the additional
    // section.
    std::erase_if(out, [](const Outgoing& o) {
        const Message m = parse(o);
        return !m.is_response() || m.answers.size() >= 5;
    });
    return out;
}

// In a query the answer section lists what the querier already knows. A responder uses it to stay
// quiet.
Message query(std::vector<Question> questions, std::vector<ResourceRecord> known = {}) {
    Message m;
    m.questions = std::move(questions);
    m.answers = std::move(known);
    return m;
}

// Returns the first match as a pointer into the vector passed in, so that vector must outlive the
// result. Null means no record of the type.
const ResourceRecord* find(const std::vector<ResourceRecord>& s, std::uint16_t type) {
    auto it = std::find_if(s.begin(), s.end(), [&](const auto& r) { return r.type == type; });
    return it == s.end() ? nullptr : &*it;
}

// Runs engines on a shared link from `now` until `end`, jumping from one
// deadline to the next; every packet reaches every other engine.
struct Link {
    struct Node {
        // Not owned: the engine must stay at the same address for as long as the link runs.
        Engine* engine;
        Ipv4 ip;
        std::vector<BrowseEvent> events;
        // Every packet the node sent, already parsed, with the link time at which it left.
        std::vector<std::pair<Clock::time_point, Message>> sent;
    };
    std::vector<Node> nodes;
    Clock::time_point now = T0;

    // The sender does not hear itself. A unicast packet is matched on the address alone, so two
    // nodes sharing one address both receive it, as two programs on one computer are set up in the
    // browse-only test.
    void deliver(std::size_t from, const Outgoing& o) {
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            if (j == from) continue;
            if (o.unicast_to && o.unicast_to->first != nodes[j].ip) continue;
            nodes[j].engine->receive(Datagram{o.packet, nodes[from].ip, MDNS_PORT}, now);
        }
    }
    // Repeats until a full pass sends nothing, because a delivered packet may make an engine
    // already visited reply or raise an event. Any packet forces another pass, so those events are
    // collected too. The clock stands still meanwhile.
    void drain() {
        for (bool again = true; again;) {
            again = false;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                for (auto& o : nodes[i].engine->take_outgoing()) {
                    nodes[i].sent.emplace_back(now, parse(o));
                    deliver(i, o);
                    again = true;
                }
                for (auto& e : nodes[i].engine->take_events()) nodes[i].events.push_back(e);
            }
        }
    }
    void run_until(Clock::time_point end) {
        for (;;) {
            for (auto& n : nodes) n.engine->tick(now);
            drain();
            // Starting from the end keeps the jump from passing it, whatever the deadlines are.
            Clock::time_point next = end;
            for (auto& n : nodes) next = std::min(next, n.engine->next_deadline());
            if (next >= end) break;
            // A deadline may already lie in the past; the clock must not run backwards to meet it.
            now = std::max(next, now);
        }
        // The final tick handles deadlines that fall exactly on the end. The clock stays there, so
        // a later call continues from this point.
        now = end;
        for (auto& n : nodes) n.engine->tick(now);
        drain();
    }
};

TEST(MdnsEngine, AnnouncesThreeTimesWithTheRecordsAndLifetimes) {
    Engine e = engine(announcement("Bureau-Martin", "id-1", {10, 0, 0, 1}));
    Link link{{{&e, {10, 0, 0, 1}, {}, {}}}};
    e.start(T0);
    link.run_until(T0 + 30s);
    std::vector<Clock::time_point> announcements;
    for (const auto& [at, m] : link.nodes[0].sent)
        if (m.is_response()) announcements.push_back(at);
    EXPECT_EQ(announcements, (std::vector<Clock::time_point>{T0, T0 + 1s, T0 + 3s}));

    const Message& m = std::find_if(link.nodes[0].sent.begin(), link.nodes[0].sent.end(), [](const auto& s) {
                           return s.second.is_response();
                       })->second;
    const auto* ptr = find(m.answers, rr_type::PTR);
    const auto* srv = find(m.answers, rr_type::SRV);
    const auto* txt = find(m.answers, rr_type::TXT);
    const auto* a = find(m.answers, rr_type::A);
    ASSERT_TRUE(ptr && srv && txt && a);
    EXPECT_EQ(dotted_name(ptr->name), SERVICE_TYPE);
    EXPECT_EQ(dotted_name(std::get<PtrData>(ptr->data).target), "Bureau-Martin._velmoria._tcp.local.");
    EXPECT_EQ(ptr->ttl, 4500u);
    EXPECT_FALSE(ptr->cache_flush);
    EXPECT_EQ(txt->ttl, 4500u);
    EXPECT_EQ(srv->ttl, 120u);
    EXPECT_EQ(a->ttl, 120u);
    EXPECT_TRUE(srv->cache_flush && txt->cache_flush && a->cache_flush);
    EXPECT_EQ(std::get<SrvData>(srv->data).port, 4455);
    EXPECT_EQ(dotted_name(std::get<SrvData>(srv->data).target), "id-1.local.");
    EXPECT_EQ(std::get<TxtData>(txt->data).strings,
              (std::vector<std::string>{"id=id-1", "name=Bureau-Martin", "os=linux"}));
    EXPECT_EQ(std::get<AData>(a->data).address, (Ipv4{10, 0, 0, 1}));

    // Goodbye: the same records with TTL 0.
    auto bye = parse_message(e.goodbye_packet());
    ASSERT_TRUE(bye.ok());
    EXPECT_EQ(bye->answers.size(), 4u);
    for (const auto& r : bye->answers) EXPECT_EQ(r.ttl, 0u);
}

TEST(MdnsEngine, BrowseQueriesBackOffFromOneSecondToAnHour) {
    Engine e = engine(announcement("A", "id-a", {10, 0, 0, 1}));
    Link link{{{&e, {10, 0, 0, 1}, {}, {}}}};
    e.start(T0);
    link.run_until(T0 + 3h);
    std::vector<Clock::time_point> queries;
    for (const auto& [at, m] : link.nodes[0].sent) {
        if (m.is_response()) continue;
        ASSERT_EQ(m.questions.size(), 1u);
        // The log is empty only for the first query, so this expects the unicast flag there and
        // nowhere later.
        EXPECT_EQ(m.questions[0].type, rr_type::PTR);
        // The first asks for unicast answers, the others for multicast ones.
        EXPECT_EQ(m.questions[0].unicast_response, queries.empty());
        queries.push_back(at);
    }
    // Three hours hold 14 queries. Twelve gaps from 1 s to 2048 s add up to 4095 s, and the
    // thirteenth is capped at 3600 s and ends near 7695 s. The next would come near 11295 s, past
    // the 10800 s of the run.
    ASSERT_GE(queries.size(), 14u);
    EXPECT_LE(queries[0] - T0, 120ms);
    for (std::size_t i = 1; i < queries.size(); ++i) {
        // The exponent is limited to 20 so that the shift cannot overflow. The one-hour cap
        // already applies from 4096 s, which is exponent 12.
        const auto expected = std::min<Clock::duration>(1s * (1 << std::min<std::size_t>(i - 1, 20)), 1h);
        EXPECT_EQ(queries[i] - queries[i - 1], expected) << "query " << i;
    }
}

TEST(MdnsEngine, TwoEnginesResolveEachOtherAndGoodbyeRemovesAfterOneSecond) {
    Engine a = engine(announcement("Bureau.2 d\xC3\xA9j\xC3\xA0", "id-a", {10, 0, 0, 1}), 1);
    Engine b = engine(announcement("Salle", "id-b", {10, 0, 0, 2}), 2);
    Link link{{{&a, {10, 0, 0, 1}, {}, {}}, {&b, {10, 0, 0, 2}, {}, {}}}};
    a.start(T0);
    b.start(T0 + 500ms);
    link.run_until(T0 + 10s);

    ASSERT_EQ(link.nodes[1].events.size(), 1u);
    const auto& seen = std::get<ServiceResolved>(link.nodes[1].events[0]);
    EXPECT_EQ(seen.full_name, "Bureau.2 d\xC3\xA9j\xC3\xA0._velmoria._tcp.local.");
    EXPECT_EQ(seen.host_name, "id-a.local.");
    EXPECT_EQ(seen.port, 4455);
    EXPECT_EQ(seen.ipv4, (std::vector<Ipv4>{{10, 0, 0, 1}}));
    EXPECT_EQ(seen.txt,
              (std::vector<TxtProperty>{{"id", "id-a"}, {"name", "Bureau.2 d\xC3\xA9j\xC3\xA0"}, {"os", "linux"}}));
    ASSERT_EQ(link.nodes[0].events.size(), 1u);
    EXPECT_EQ(std::get<ServiceResolved>(link.nodes[0].events[0]).full_name, "Salle._velmoria._tcp.local.");

    // A says goodbye: B keeps the instance for one second, then removes it.
    b.receive(Datagram{a.goodbye_packet(), {10, 0, 0, 1}, MDNS_PORT}, link.now);
    const auto bye_at = link.now;
    link.nodes.pop_back();  // only B runs on
    link.nodes[0] = {&b, {10, 0, 0, 2}, {}, {}};
    link.run_until(bye_at + 900ms);
    EXPECT_TRUE(link.nodes[0].events.empty());
    link.run_until(bye_at + 1100ms);
    ASSERT_EQ(link.nodes[0].events.size(), 1u);
    EXPECT_EQ(std::get<ServiceRemoved>(link.nodes[0].events[0]).full_name,
              "Bureau.2 d\xC3\xA9j\xC3\xA0._velmoria._tcp.local.");
}

TEST(MdnsEngine, ANewNameIsAGoodbyeAndAnAnnouncementAtOnce) {
    Engine a = engine(announcement("Poste", "id-a", {10, 0, 0, 1}), 1);
    Engine b = engine(announcement("Salle", "id-b", {10, 0, 0, 2}), 2);
    Link link{{{&a, {10, 0, 0, 1}, {}, {}}, {&b, {10, 0, 0, 2}, {}, {}}}};
    a.start(T0);
    b.start(T0);
    link.run_until(T0 + 10s);
    ASSERT_EQ(link.nodes[1].events.size(), 1u);
    link.nodes[1].events.clear();

    const auto renamed_at = link.now;
    ASSERT_TRUE(a.update_announcement(announcement("Salon", "id-a", {10, 0, 0, 1}), renamed_at).ok());
    EXPECT_EQ(a.own_full_name(), "Salon._velmoria._tcp.local.");
    link.run_until(renamed_at + 10ms);
    ASSERT_EQ(link.nodes[1].events.size(), 1u);
    const auto& seen = std::get<ServiceResolved>(link.nodes[1].events[0]);
    EXPECT_EQ(seen.full_name, "Salon._velmoria._tcp.local.");
    EXPECT_EQ(seen.txt[1], (TxtProperty{"name", "Salon"}));
    // The old name's goodbye takes effect a second later, as any goodbye.
    link.run_until(renamed_at + 1500ms);
    ASSERT_EQ(link.nodes[1].events.size(), 2u);
    EXPECT_EQ(std::get<ServiceRemoved>(link.nodes[1].events[1]).full_name, "Poste._velmoria._tcp.local.");
    // Announced three times like a fresh start, then silent; the same name
    // again changes nothing.
    link.run_until(renamed_at + 30s);
    std::size_t announcements = 0;
    for (const auto& [at, m] : link.nodes[0].sent)
        if (at >= renamed_at && m.is_response() && m.answers.size() >= 5) ++announcements;
    EXPECT_EQ(announcements, 3u);
    ASSERT_TRUE(a.update_announcement(announcement("Salon", "id-a", {10, 0, 0, 1}), link.now).ok());
    EXPECT_TRUE(a.take_outgoing().empty());
    EXPECT_EQ(link.nodes[1].events.size(), 2u);
}

TEST(MdnsEngine, AnswersQueriesByTheRightRoute) {
    const Ipv4 querier = {10, 0, 0, 9};
    const Question ptr_q{SERVICE, rr_type::PTR, CLASS_IN, false};
    Engine e = engine(announcement("PC", "id-pc", {10, 0, 0, 1}));
    settle(e);

    struct Case {
        const char* what;
        Message q;
        std::uint16_t port;
        bool answered;
        bool unicast;
    };
    const ResourceRecord own_ptr =
        rr(SERVICE, rr_type::PTR, 4500, PtrData{parse_dotted_name("PC._velmoria._tcp.local")}, false);
    ResourceRecord stale_ptr = own_ptr;
    stale_ptr.ttl = 2000;
    Question qu = ptr_q;
    qu.unicast_response = true;
    const std::vector<Case> cases = {
        {"QM question", query({ptr_q}), MDNS_PORT, true, false},
        {"known answer with full TTL", query({ptr_q}, {own_ptr}), MDNS_PORT, false, false},
        {"known answer below half its TTL", query({ptr_q}, {stale_ptr}), MDNS_PORT, true, false},
        {"QU question, record multicast recently", query({qu}), MDNS_PORT, true, true},
        {"legacy resolver port", query({ptr_q}), 40000, true, true},
        {"another type's name", query({{parse_dotted_name("_other._tcp.local"), rr_type::PTR}}), MDNS_PORT, false,
         false},
    };
    auto now = T0 + 10s;
    for (const auto& c : cases) {
        Message q = c.q;
        q.id = 77;
        e.receive(datagram(q, querier, c.port), now);
        e.tick(now + 200ms);  // past the 20-120 ms delay of a shared answer
        auto out = answers_of(e.take_outgoing());
        if (!c.answered) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].unicast_to.has_value(), c.unicast) << c.what;
        if (c.unicast) {
            EXPECT_EQ(out[0].unicast_to->first, querier) << c.what;
        }
        const Message m = parse(out[0]);
        ASSERT_NE(find(m.answers, rr_type::PTR), nullptr) << c.what;
        // The PTR answer brings what resolves it.
        EXPECT_NE(find(m.additionals, rr_type::SRV), nullptr) << c.what;
        EXPECT_NE(find(m.additionals, rr_type::TXT), nullptr) << c.what;
        EXPECT_NE(find(m.additionals, rr_type::A), nullptr) << c.what;
        if (c.port != MDNS_PORT) {
            // A plain DNS answer: the query's id and question, short TTLs, no flush bit.
            EXPECT_EQ(m.id, 77);
            EXPECT_EQ(m.questions, q.questions);
            for (const auto& r : m.answers) EXPECT_LE(r.ttl, 10u);
            for (const auto& r : m.additionals) EXPECT_FALSE(r.cache_flush);
        }
        now += 2s;
    }
}

TEST(MdnsEngine, MulticastAnswersAreRateLimitedAndNegativeAnswersUseNsec) {
    const Ipv4 querier = {10, 0, 0, 9};
    Engine e = engine(announcement("PC", "id-pc", {10, 0, 0, 1}));
    settle(e);
    auto now = T0 + 10s;

    const Question a_q{parse_dotted_name("id-pc.local"), rr_type::A, CLASS_IN, false};
    e.receive(datagram(query({a_q}), querier), now);
    e.tick(now);  // a unique record is answered at once
    ASSERT_EQ(answers_of(e.take_outgoing()).size(), 1u);
    // Half a second after the last multicast of the record, so nothing is sent. At 1500 ms the
    // second has passed and the answer goes out again.
    e.receive(datagram(query({a_q}), querier), now + 500ms);
    e.tick(now + 500ms);
    EXPECT_TRUE(answers_of(e.take_outgoing()).empty()) << "twice within a second";
    e.receive(datagram(query({a_q}), querier), now + 1500ms);
    e.tick(now + 1500ms);
    EXPECT_EQ(answers_of(e.take_outgoing()).size(), 1u);

    // The upper-case name must match "id-pc.local", since DNS names ignore the case of ASCII
    // letters.
    const Question aaaa_q{parse_dotted_name("ID-PC.local"), rr_type::AAAA, CLASS_IN, false};
    e.receive(datagram(query({aaaa_q}), querier), now + 3s);
    e.tick(now + 3s);
    auto out = answers_of(e.take_outgoing());
    ASSERT_EQ(out.size(), 1u);
    const Message m = parse(out[0]);
    // The host exists but has no IPv6 address. The reply says so with an NSEC record that lists A
    // as the one type present, which spares the querier from waiting for a timeout.
    EXPECT_TRUE(m.answers.empty());
    const auto* nsec = find(m.additionals, rr_type::NSEC);
    ASSERT_NE(nsec, nullptr);
    EXPECT_EQ(std::get<NsecData>(nsec->data).types, std::vector<std::uint16_t>{rr_type::A});

    // Another responder already gave the answer: ours is dropped.
    const Question ptr_q{SERVICE, rr_type::PTR, CLASS_IN, false};
    // A PTR answer is held back for 20 to 120 ms. The other responder's packet comes after 10 ms,
    // while ours is still queued, and the tick at 200 ms would have sent it.
    e.receive(datagram(query({ptr_q}), querier), now + 5s);
    Message dup;
    dup.flags = flag::RESPONSE;
    dup.answers.push_back(
        rr(SERVICE, rr_type::PTR, 4500, PtrData{parse_dotted_name("PC._velmoria._tcp.local")}, false));
    e.receive(datagram(dup, {10, 0, 0, 7}), now + 5s + 10ms);
    e.tick(now + 5s + 200ms);
    EXPECT_TRUE(answers_of(e.take_outgoing()).empty());
}

// Counterpart of answers_of: keeps the queries, parsed, and drops announcements and replies alike.
std::vector<Message> queries_of(std::vector<Outgoing> out) {
    std::vector<Message> q;
    for (auto& o : out) {
        Message m = parse(o);
        if (!m.is_response()) q.push_back(m);
    }
    return q;
}

bool asks(const std::vector<Message>& queries, std::uint16_t type) {
    return std::any_of(queries.begin(), queries.end(), [&](const Message& m) {
        return std::any_of(m.questions.begin(), m.questions.end(), [&](const Question& q) { return q.type == type; });
    });
}

// A clock that jumps over several refresh points of a record (a machine
// waking from sleep) never leaves the engine a deadline in the past: the
// refreshes still due get a query of their own a moment later.
TEST(MdnsEngine, AClockJumpOverRefreshPointsLeavesNoDeadlineBehind) {
    const Ipv4 peer = {10, 0, 0, 5};
    Engine e = engine(announcement("Me", "id-me", {10, 0, 0, 1}));
    e.start(T0);
    e.tick(T0);
    e.receive(datagram(peer_response("Peer", "id-p.local", peer, {"id=id-p", "name=Peer"}), peer), T0);
    (void)e.take_events();
    // The SRV and A live 120 s; 112 s is past their refresh points at 80,
    // 85 and 90 % of that life, short of their expiry.
    auto now = T0 + 112s;
    e.tick(now);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_GE(e.next_deadline(), now);
        now = std::max(now, e.next_deadline());
        e.tick(now);
    }
    EXPECT_GE(e.next_deadline(), now);
    EXPECT_TRUE(asks(queries_of(e.take_outgoing()), rr_type::SRV));
}

TEST(MdnsEngine, CacheFollowsTtlsRefreshesAndReannouncements) {
    const Ipv4 peer = {10, 0, 0, 5};
    Engine e = engine(announcement("Me", "id-me", {10, 0, 0, 1}));
    e.start(T0);
    e.tick(T0);
    (void)e.take_outgoing();

    // Resolution and a TXT change announced with the cache-flush bit.
    e.receive(datagram(peer_response("Peer", "id-p.local", peer, {"id=id-p", "name=Peer"}), peer), T0);
    auto events = e.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServiceResolved>(events[0]).txt[1].value, "Peer");
    e.receive(datagram(peer_response("Peer", "id-p.local", peer, {"id=id-p", "name=Renamed"}), peer), T0 + 5s);
    events = e.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServiceResolved>(events[0]).txt[1].value, "Renamed");
    e.tick(T0 + 7s);  // the flushed TXT goes quietly
    EXPECT_TRUE(e.take_events().empty());

    // A new address replaces the old one in the next report.
    e.receive(datagram(peer_response("Peer", "id-p.local", {10, 0, 0, 6}, {"id=id-p", "name=Renamed"}), peer), T0 + 8s);
    events = e.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServiceResolved>(events[0]).ipv4, (std::vector<Ipv4>{{10, 0, 0, 6}}));
    e.tick(T0 + 10s);
    EXPECT_TRUE(e.take_events().empty());
    (void)e.take_outgoing();

    // Nobody answers any more: the SRV and A (120 s) are asked for at 80-82 %
    // of their life, then expire, and with them the instance: nothing says
    // any more where it is, although its PTR lives on.
    const auto received = T0 + 8s;
    e.tick(received + 95s);
    EXPECT_FALSE(asks(queries_of(e.take_outgoing()), rr_type::SRV));
    // The query waits a moment once due, in case another browser asks first.
    e.tick(received + 99s);
    e.tick(received + 99500ms);
    auto refresh = queries_of(e.take_outgoing());
    EXPECT_TRUE(asks(refresh, rr_type::SRV));
    EXPECT_TRUE(asks(refresh, rr_type::A));
    e.tick(received + 119s);
    EXPECT_TRUE(e.take_events().empty());
    e.tick(received + 121s);
    events = e.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServiceRemoved>(events[0]).full_name, "Peer._velmoria._tcp.local.");
    // Incomplete now: the missing pieces are asked for, and an answer
    // reports the instance afresh.
    e.tick(received + 122s);
    EXPECT_TRUE(asks(queries_of(e.take_outgoing()), rr_type::SRV));
    e.receive(datagram(peer_response("Peer", "id-p.local", {10, 0, 0, 6}, {"id=id-p", "name=Renamed"}), peer),
              received + 130s);
    events = e.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServiceResolved>(events[0]));
    // Silent again: the end of its host records is said, and the end of its
    // PTR later says nothing more.
    e.tick(received + 400s);
    events = e.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
    e.tick(received + 5000s);
    EXPECT_TRUE(e.take_events().empty());
}

TEST(MdnsEngine, UnresolvedInstancesAskForWhatIsMissingAndRemovalNeedsAResolution) {
    const Ipv4 peer = {10, 0, 0, 5};
    Engine e = engine(announcement("Me", "id-me", {10, 0, 0, 1}));
    e.start(T0);
    e.tick(T0);
    (void)e.take_outgoing();

    Message only_ptr = peer_response("Half", "id-h.local", peer, {"id=id-h"});
    // Leaves just the PTR, which stands first in the hand-made response.
    only_ptr.answers.resize(1);
    e.receive(datagram(only_ptr, peer), T0 + 1s);
    e.tick(T0 + 1s);
    auto q = queries_of(e.take_outgoing());
    // The address cannot be asked for yet, as the host name is learned from the SRV record.
    EXPECT_TRUE(asks(q, rr_type::SRV));
    EXPECT_TRUE(asks(q, rr_type::TXT));
    EXPECT_TRUE(e.take_events().empty());

    // A goodbye for an instance never resolved is no event.
    only_ptr.answers[0].ttl = 0;
    // The record now has TTL 0 and lapses a second later, so the tick at 4 s is well past it.
    e.receive(datagram(only_ptr, peer), T0 + 2s);
    e.tick(T0 + 4s);
    EXPECT_TRUE(e.take_events().empty());

    // Records of other service types are not cached and cause nothing.
    Message other = peer_response("X", "id-x.local", peer, {"id=x"});
    // The SRV and TXT still sit under our service name, but the PTR no longer names an instance of
    // it.
    other.answers[0].name = parse_dotted_name("_other._tcp.local");
    e.receive(datagram(other, peer), T0 + 5s);
    EXPECT_TRUE(e.take_events().empty());
}

// Walks from the newest event back and passes over removals, so the result is the latest name a
// peer was resolved under.
std::string last_resolved(const std::vector<BrowseEvent>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (const auto* r = std::get_if<ServiceResolved>(&*it)) return r->full_name;
    return "";
}

TEST(MdnsEngine, TwoDevicesWithOneNameEndUnderTwoNames) {
    Engine a = engine(announcement("PC", "id-a", {10, 0, 0, 1}), 1);
    Engine b = engine(announcement("PC", "id-b", {10, 0, 0, 2}), 2);
    Link link{{{&a, {10, 0, 0, 1}, {}, {}}, {&b, {10, 0, 0, 2}, {}, {}}}};
    a.start(T0);
    b.start(T0 + 2s);
    link.run_until(T0 + 20s);
    // Exactly one gives way, whichever started first.
    const std::set<std::string> names = {a.own_full_name(), b.own_full_name()};
    EXPECT_EQ(names, (std::set<std::string>{"PC._velmoria._tcp.local.", "PC (2)._velmoria._tcp.local."}));
    EXPECT_EQ(last_resolved(link.nodes[0].events), b.own_full_name());
    EXPECT_EQ(last_resolved(link.nodes[1].events), a.own_full_name());
}

// A browse-only engine beside an instance announcing the same computer (the
// same name, id and address): it finds the other devices, never answers or
// contests the names, and leaves without a goodbye that would take the
// announcing instance off its peers' lists.
TEST(MdnsEngine, BrowseOnlyFindsOthersAndStaysSilentAboutItself) {
    Engine window = engine(announcement("PC", "id-a", {10, 0, 0, 1}), 1);
    Announcement same = announcement("PC", "id-a", {10, 0, 0, 1});
    same.browse_only = true;
    same.port = 9;  // other data under the same name would be a clash if defended
    Engine cli = engine(same, 2);
    Engine other = engine(announcement("Salle", "id-b", {10, 0, 0, 2}), 3);
    Link link{{{&window, {10, 0, 0, 1}, {}, {}}, {&cli, {10, 0, 0, 1}, {}, {}}, {&other, {10, 0, 0, 2}, {}, {}}}};
    window.start(T0);
    other.start(T0);
    link.run_until(T0 + 10s);
    cli.start(link.now);
    link.run_until(link.now + 10s);

    std::set<std::string> found;
    for (const auto& e : link.nodes[1].events)
        if (const auto* r = std::get_if<ServiceResolved>(&e)) found.insert(r->full_name);
    EXPECT_EQ(found, (std::set<std::string>{"PC._velmoria._tcp.local.", "Salle._velmoria._tcp.local."}));
    for (const auto& [at, m] : link.nodes[1].sent) EXPECT_FALSE(m.is_response());
    EXPECT_FALSE(link.nodes[1].sent.empty());
    EXPECT_EQ(window.own_full_name(), "PC._velmoria._tcp.local.");
    EXPECT_TRUE(cli.goodbye_packet().empty());
}

TEST(MdnsEngine, RefusesAnnouncementsTheWireCannotCarry) {
    Announcement a = announcement("PC", "id", {10, 0, 0, 1});
    // A label holds at most 63 bytes, so 64 cannot be encoded. The host name is refused, whereas a
    // long instance name is shortened, as shown below.
    a.host_name = std::string(64, 'h') + ".local.";
    EXPECT_FALSE(Engine::create(a, SERVICE_TYPE, MDNS_PORT, 1).ok());
    a = announcement("", "id", {10, 0, 0, 1});
    EXPECT_FALSE(Engine::create(a, SERVICE_TYPE, MDNS_PORT, 1).ok());

    // A long name is cut at a character boundary to fit one label.
    std::string long_name;
    for (int i = 0; i < 40; ++i) long_name += "\xC3\xA9";  // 80 bytes
    a = announcement(long_name, "id", {10, 0, 0, 1});
    auto e = Engine::create(a, SERVICE_TYPE, MDNS_PORT, 1);
    ASSERT_TRUE(e.ok());
    // Each letter takes two bytes, so a cut at 63 would split the 32nd. The name stops at 62
    // bytes, which is 31 whole letters.
    EXPECT_EQ(e->own_full_name(), long_name.substr(0, 62) + "._velmoria._tcp.local.");
}

// Hostile packets, a burst of them before every tick of a made-up clock
// (10 s in 100 ms steps). Whatever they carry, each pass sends a bounded
// number of answers, the announcements still go out on time, renames back
// off, and one host cannot crowd out the others' instances.
TEST(MdnsEngine, HostilePacketsKeepTheirBounds) {
    const Ipv4 attacker = {10, 0, 0, 66};
    const Ipv4 honest = {10, 0, 0, 5};
    const DnsName own_instance = parse_dotted_name("PC._velmoria._tcp.local");
    struct Outcome {
        std::vector<Clock::time_point> announcements;
        std::size_t most_unicast_per_pass = 0;
        std::size_t multicast_answers = 0;
        std::vector<BrowseEvent> events;
    };
    struct Row {
        const char* what;
        int per_pass;
        std::function<Datagram(int i, const Engine& e)> packet;
        std::function<void(const Engine& e, const Outcome& o)> check;
    };
    const std::vector<Row> rows = {
        {"legacy queries from many ports", 200,
         [&](int i, const Engine&) {
             return datagram(query({{parse_dotted_name("id-pc.local"), rr_type::A}}), attacker,
                             static_cast<std::uint16_t>(40000 + i % 2000));
         },
         [](const Engine&, const Outcome& o) { EXPECT_EQ(o.most_unicast_per_pass, MAX_QUEUED_UNICAST); }},
        {"a query repeating one question with hundreds of known answers, ours last", 1,
         [&, big = Datagram{}](int, const Engine&) mutable {
             if (big.bytes.empty()) {
                 Message m = query({});
                 for (int q = 0; q < 200; ++q) m.questions.push_back({SERVICE, rr_type::PTR});
                 for (int k = 0; k < 400; ++k) {
                     DnsName other = SERVICE;
                     other.insert(other.begin(), "Other" + std::to_string(k));
                     m.answers.push_back(rr(SERVICE, rr_type::PTR, 4500, PtrData{other}, false));
                 }
                 m.answers.push_back(rr(SERVICE, rr_type::PTR, 4500, PtrData{own_instance}, false));
                 big = datagram(m, attacker);
             }
             return big;
         },
         [](const Engine&, const Outcome& o) { EXPECT_EQ(o.multicast_answers, 0u) << "the querier knows our PTR"; }},
        {"spoofed records claiming our name", 1,
         [&](int, const Engine& e) {
             Message m;
             m.flags = flag::RESPONSE | flag::AUTHORITATIVE;
             m.answers.push_back(rr(parse_dotted_name(e.own_full_name()), rr_type::SRV, 120,
                                    SrvData{0, 0, 65535, parse_dotted_name("zz.local")}, true));
             return datagram(m, attacker);
         },
         [](const Engine& e, const Outcome&) {
             // Fifteen renames in the first 1.5 s, then one five seconds
             // after the last: "PC (17)" after ten seconds, not "PC (101)".
             EXPECT_EQ(e.own_full_name(), "PC (17)._velmoria._tcp.local.");
         }},
        {"one host announcing a new instance in every packet", 3,
         [&](int i, const Engine&) {
             const std::string id = "fake" + std::to_string(i);
             return datagram(peer_response(id, id + ".local", attacker, {"id=" + id}), attacker);
         },
         [](const Engine&, const Outcome& o) { EXPECT_EQ(o.events.size(), MAX_INSTANCES_PER_SOURCE); }},
        {"one host adding addresses to its host name", 3,
         [&](int i, const Engine&) {
             Message m = peer_response("Many", "many.local", attacker, {"id=many"});
             m.answers.back().cache_flush = false;
             std::get<AData>(m.answers.back().data).address =
                 Ipv4{10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
             return datagram(m, attacker);
         },
         [](const Engine&, const Outcome& o) {
             ASSERT_FALSE(o.events.empty());
             const auto& last = std::get<ServiceResolved>(o.events.back());
             EXPECT_EQ(last.ipv4.size(), RecordCache::MAX_SET_ENTRIES);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Engine e = engine(announcement("PC", "id-pc", {10, 0, 0, 1}));
        e.start(T0);
        Outcome o;
        int sent = 0;
        for (auto now = T0; now < T0 + 10s; now += 100ms) {
            for (int k = 0; k < row.per_pass; ++k) e.receive(row.packet(sent++, e), now);
            e.tick(now);
            std::size_t unicast = 0;
            for (const auto& out : e.take_outgoing()) {
                const Message m = parse(out);
                if (out.unicast_to) ++unicast;
                else if (m.is_response() && m.answers.size() >= 5) o.announcements.push_back(now);
                else if (m.is_response()) ++o.multicast_answers;
            }
            o.most_unicast_per_pass = std::max(o.most_unicast_per_pass, unicast);
            for (auto& ev : e.take_events()) o.events.push_back(std::move(ev));
        }
        EXPECT_LE(o.most_unicast_per_pass, MAX_QUEUED_UNICAST);
        if (std::string(row.what) != "spoofed records claiming our name") {
            EXPECT_EQ(o.announcements, (std::vector<Clock::time_point>{T0, T0 + 1s, T0 + 3s}));
        }
        row.check(e, o);

        // An honest peer on another address is still found.
        e.receive(datagram(peer_response("Honest", "honest.local", honest, {"id=honest"}), honest), T0 + 10s);
        EXPECT_EQ(last_resolved(e.take_events()), "Honest._velmoria._tcp.local.");
    }
}

// Known answers that do not fit one query are left out, as few as possible.
TEST(MdnsEngine, KnownAnswersThatDoNotFitGoOnInTruncatedPackets) {
    Engine e = engine(announcement("Me", "id-me", {10, 0, 0, 1}));
    e.start(T0);
    std::set<std::string> names;
    for (int i = 0; i < 120; ++i) {
        const std::string id = "peer" + std::to_string(i);
        const Ipv4 from = {10, 0, 1, static_cast<std::uint8_t>(i / 4)};
        e.receive(datagram(peer_response(id, id + ".local", from, {"id=" + id}), from), T0);
        names.insert(id + "._velmoria._tcp.local.");
    }
    e.tick(T0 + 1s);
    const auto queries = queries_of(e.take_outgoing());
    ASSERT_GE(queries.size(), 2u);
    std::set<std::string> listed;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Message& q = queries[i];
        EXPECT_LE(serialize_message(q)->size(), MAX_QUERY_SIZE);
        EXPECT_EQ(q.questions.size(), i == 0 ? 1u : 0u) << "the question goes in the first only";
        // Every packet but the last carries the truncation flag, which tells responders that more
        // known answers follow.
        EXPECT_EQ((q.flags & flag::TRUNCATED) != 0, i + 1 < queries.size()) << "packet " << i;
        for (const auto& k : q.answers) listed.insert(dotted_name(std::get<PtrData>(k.data).target));
    }
    // Taken together the packets list every peer, so splitting loses none.
    EXPECT_EQ(listed, names);

    // The first packet holds the most that fit: one more would not have.
    Message first = queries[0];
    ResourceRecord more = first.answers.back();
    // The smallest name in the set is that of peer0, because a dot sorts before a digit. No other
    // name is shorter, so if this one does not fit, none would.
    std::get<PtrData>(more.data).target = parse_dotted_name(*names.begin());
    first.answers.push_back(more);
    EXPECT_GT(serialize_message(first)->size(), MAX_QUERY_SIZE);
}

// A responder waits for the rest of a truncated query's known answers, and
// stays quiet when they show the querier knows its record.
TEST(MdnsEngine, AKnownAnswerInATruncatedQuerysSequelSilencesTheAnswer) {
    const Ipv4 me = {10, 0, 0, 1};
    const Ipv4 querier = {10, 0, 0, 9};
    for (const bool listed_later : {false, true}) {
        Engine e = engine(announcement("Me", "id-me", me));
        settle(e);
        // Ten minutes on, the last announcement is far behind, so a missing answer cannot be put
        // down to the one-second limit.
        const auto now = T0 + 10min;
        Message first = query({Question{parse_dotted_name(SERVICE_TYPE), rr_type::PTR, CLASS_IN, false}});
        first.flags = flag::TRUNCATED;
        e.receive(datagram(first, querier), now);
        e.tick(now);
        EXPECT_TRUE(answers_of(e.take_outgoing()).empty()) << "waits for the known answers";
        if (listed_later) {
            // Imitates the engine's own records to obtain its PTR; the other three are not used.
            auto own = peer_response("Me", "id-me.local", me, {"id=id-me", "name=Me", "os=linux"});
            Message sequel;
            // The sequel has no question and no response flag. The engine must link it to the
            // earlier query by its sender.
            sequel.answers.push_back(*find(own.answers, rr_type::PTR));
            e.receive(datagram(sequel, querier), now + 100ms);
        }
        // Well past the waiting time, so a reply still held back would have gone out by now.
        e.tick(now + 1s);
        EXPECT_EQ(answers_of(e.take_outgoing()).size(), listed_later ? 0u : 1u)
            << (listed_later ? "known from the sequel" : "not known: answered");
    }
}

// Browsers started together ask the same questions: once one has asked, the
// others count its question as theirs, so a settled link carries one browse
// query per interval, not one per browser.
TEST(MdnsEngine, AnotherBrowsersIdenticalQuestionCountsAsOurs) {
    std::vector<Engine> engines;
    Link link;
    for (int i = 0; i < 6; ++i) {
        const Ipv4 ip = {10, 0, 0, static_cast<std::uint8_t>(i + 1)};
        engines.push_back(engine(announcement("P" + std::to_string(i), "id-" + std::to_string(i), ip),
                                 static_cast<std::uint64_t>(i + 1)));
    }
    // A second loop, because push_back may move the engines while the vector grows. Their
    // addresses are taken only once all six are in place.
    for (int i = 0; i < 6; ++i)
        link.nodes.push_back({&engines[i], {10, 0, 0, static_cast<std::uint8_t>(i + 1)}, {}, {}});
    for (auto& e : engines) e.start(T0);
    link.run_until(T0 + 10min);
    std::size_t browse_late = 0, refresh_late = 0;
    for (const auto& n : link.nodes) {
        EXPECT_EQ(n.events.size(), 5u) << "each resolves the five others";
        for (const auto& [at, m] : n.sent) {
            // The first five minutes are left out: queries are frequent there and the browsers
            // have not yet fallen into step.
            if (m.is_response() || at < T0 + 5min) continue;
            for (const auto& q : m.questions) {
                if (q.type == rr_type::PTR) ++browse_late;
                if (q.type == rr_type::SRV) ++refresh_late;
            }
        }
    }
    // From 5 to 10 minutes: browse queries at about 255 s and 511 s, SRV
    // records refreshed about every 96 s. Without suppression each of the six
    // would ask each time, and ask for each peer separately.
    EXPECT_LE(browse_late, 2u);
    // Refreshes every 96 s give about three rounds in five minutes, or some 18 questions for six
    // records, which the bound of 30 allows. If each engine asked for its five peers on its own,
    // there would be about 90.
    EXPECT_LE(refresh_late, 5u * 6u) << "each peer's SRV asked about once per refresh";
}

}  // namespace
}  // namespace ondira::mdns
