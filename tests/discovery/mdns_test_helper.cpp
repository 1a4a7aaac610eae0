// When the test binary is started with ONDIRA_MDNS_HELPER set it is not a
// test run: it becomes a small responder for the namespace tests (see
// helper_env in mdns_test_support.h), before GoogleTest's main runs. With
// ONDIRA_MDNS_FLOOD it floods a responder with costly queries instead, with
// ONDIRA_MDNS_ASK it asks one question as a plain DNS resolver would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "discovery/dns_message.h"
#include "discovery/mdns_service.h"

namespace ondira::mdns {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void print_event(const BrowseEvent& e) {
    std::string line;
    if (const auto* r = std::get_if<ServiceResolved>(&e)) {
        line = "resolved\t" + r->full_name + "\t" + r->host_name + "\t" + std::to_string(r->port) + "\t";
        for (std::size_t i = 0; i < r->ipv4.size(); ++i) {
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, r->ipv4[i].data(), text, sizeof text);
            line += (i ? "," : "") + std::string(text);
        }
        line += "\t";
        for (std::size_t i = 0; i < r->txt.size(); ++i) {
            line += (i ? "|" : "") + r->txt[i].key;
            if (r->txt[i].value) line += "=" + *r->txt[i].value;
        }
    } else {
        line = "removed\t" + std::get<ServiceRemoved>(e).full_name;
    }
    line += "\n";
    (void)!::write(1, line.data(), line.size());
}

[[noreturn]] void run_helper() {
    Announcement a;
    a.instance_name = env("MDNS_INSTANCE");
    a.host_name = env("MDNS_HOST");
    a.port = static_cast<std::uint16_t>(std::atoi(env("MDNS_PORT").c_str()));
    ::inet_pton(AF_INET, env("MDNS_IP").c_str(), a.address.data());
    const std::string txt = env("MDNS_TXT");
    for (std::size_t start = 0; start < txt.size();) {
        std::size_t end = txt.find('\n', start);
        if (end == std::string::npos) end = txt.size();
        const std::string item = txt.substr(start, end - start);
        const std::size_t eq = item.find('=');
        a.txt.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        start = end + 1;
    }
    ServiceOptions options;
    options.interface_address = a.address;
    auto responder = Service::start(options, a, SERVICE_TYPE);
    if (!responder) {
        std::fprintf(stderr, "helper: %s\n", responder.error().c_str());
        std::_Exit(2);
    }
    (void)!::write(1, "ready\n", 6);
    std::thread printer([r = *responder] {
        while (auto e = r->next_event()) print_event(*e);
    });
    char buf[256];
    while (std::fgets(buf, sizeof buf, stdin) && std::strncmp(buf, "stop", 4) != 0) {}
    (*responder)->stop();
    printer.join();
    (void)!::write(1, "stopped\n", 8);
    std::_Exit(0);
}

// A query made to cost its receiver: the same question hundreds of times
// and hundreds of known answers, none of them ours.
std::vector<std::uint8_t> costly_query(const std::string& host) {
    Message m;
    const DnsName type = parse_dotted_name(SERVICE_TYPE);
    for (int i = 0; i < 200; ++i)
        m.questions.push_back(Question{parse_dotted_name(host), rr_type::ANY, CLASS_IN, false});
    for (int i = 0; i < 200; ++i) {
        ResourceRecord r;
        r.name = type;
        r.type = rr_type::PTR;
        r.ttl = 4500;
        DnsName target = type;
        target.insert(target.begin(), "x" + std::to_string(i));
        r.data = PtrData{target};
        m.answers.push_back(r);
    }
    auto wire = serialize_message(m);
    return wire ? *wire : std::vector<std::uint8_t>{};
}

sockaddr_in address_of(const std::string& ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Sends costly queries to FLOOD_TO and to the group from port 5353 until
// killed; prints "flooding" once the first went out.
[[noreturn]] void run_flood() {
    const auto packet = costly_query(env("MDNS_HOST"));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in from = address_of("0.0.0.0", MDNS_PORT);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    const sockaddr_in targets[] = {address_of(env("FLOOD_TO"), MDNS_PORT), address_of("224.0.0.251", MDNS_PORT)};
    for (bool told = false;; told = true) {
        for (const auto& t : targets)
            (void)::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&t), sizeof t);
        if (!told) (void)!::write(1, "flooding\n", 9);
    }
}

// A plain DNS resolver's question for MDNS_HOST's address, sent from
// ASK_FROM to ASK_TO: prints "answered" or, after a second and a half
// without a reply, "silent".
[[noreturn]] void run_ask() {
    Message m;
    m.id = 7;
    m.questions.push_back(Question{parse_dotted_name(env("MDNS_HOST")), rr_type::A, CLASS_IN, false});
    const auto packet = serialize_message(m);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in from = address_of(env("ASK_FROM"), 0);
    if (!packet || ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        std::perror("helper: bind");
        std::_Exit(2);
    }
    const sockaddr_in to = address_of(env("ASK_TO"), MDNS_PORT);
    (void)::sendto(fd, packet->data(), packet->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 1500) > 0;
    (void)!::write(1, answered ? "answered\n" : "silent\n", answered ? 9 : 7);
    std::_Exit(0);
}

const bool helper_mode = [] {
    if (std::getenv("ONDIRA_MDNS_FLOOD")) run_flood();
    if (std::getenv("ONDIRA_MDNS_ASK")) run_ask();
    if (std::getenv("ONDIRA_MDNS_HELPER")) run_helper();
    return false;
}();

}  // namespace
}  // namespace ondira::mdns
