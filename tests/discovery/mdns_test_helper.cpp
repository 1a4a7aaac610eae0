// When the test binary is started with ONDIRA_MDNS_HELPER set it is not a
// test run: it becomes a small responder for the namespace tests (see
// helper_env in mdns_test_support.h), before GoogleTest's main runs.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "discovery/mdns_responder.h"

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
    ResponderOptions options;
    options.interface_address = a.address;
    auto responder = Responder::start(options, a, SERVICE_TYPE);
    if (!responder) {
        std::fprintf(stderr, "helper: %s\n", responder.error().c_str());
        std::_Exit(2);
    }
    (void)!::write(1, "ready\n", 6);
    std::thread printer([r = *responder] {
        while (auto e = r->next_event()) print_event(*e);
    });
    char buf[256];
    while (std::fgets(buf, sizeof buf, stdin) && std::strncmp(buf, "stop", 4) != 0) {
    }
    (*responder)->stop();
    printer.join();
    (void)!::write(1, "stopped\n", 8);
    std::_Exit(0);
}

const bool helper_mode = [] {
    if (std::getenv("ONDIRA_MDNS_HELPER")) run_helper();
    return false;
}();

}  // namespace
}  // namespace ondira::mdns
