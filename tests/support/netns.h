// A small private network for tests: one namespace holding a bridge (the
// "switch") and one namespace per host, each joined to the bridge by a veth
// pair, with an address in 10.<net>.0.0/24 and a default route so the host
// picks that address to announce. Everything is removed when the object dies,
// also after a failed assertion. Needs root and iproute2.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ondira::testing {

inline int run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline bool can_make_namespaces() { return ::geteuid() == 0 && run_quiet("command -v ip") == 0; }

class TestNetwork {
public:
    // `tag` keeps names of concurrently running tests apart.
    explicit TestNetwork(const std::string& tag) {
        prefix_ = "od" + tag.substr(0, 4) + std::to_string(::getpid() % 100000);
        net_ = 10 + static_cast<int>(::getpid() % 200);
        switch_ = prefix_ + "sw";
        ok_ = run_quiet("ip netns add " + switch_) == 0 && run_quiet(in(switch_, "ip link add br0 type bridge")) == 0 &&
              run_quiet(in(switch_, "ip link set br0 up")) == 0 && run_quiet(in(switch_, "ip link set lo up")) == 0;
    }
    ~TestNetwork() {
        for (const auto& h : hosts_) run_quiet("ip netns del " + h);
        run_quiet("ip netns del " + switch_);
    }
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool ok() const { return ok_; }

    // Adds host number i (1..200); returns its namespace name, empty on failure.
    std::string add_host(int i) {
        std::string ns = prefix_ + "h" + std::to_string(i);
        std::string veth = "v" + prefix_.substr(2) + "h" + std::to_string(i);
        if (veth.size() > 15) veth = veth.substr(veth.size() - 15);
        std::string addr = ip(i);
        bool good = run_quiet("ip netns add " + ns) == 0;
        if (good) hosts_.push_back(ns);
        good = good && run_quiet("ip link add " + veth + " type veth peer name eth0 netns " + ns) == 0 &&
               run_quiet("ip link set " + veth + " netns " + switch_) == 0 &&
               run_quiet(in(switch_, "ip link set " + veth + " master br0")) == 0 &&
               run_quiet(in(switch_, "ip link set " + veth + " up")) == 0 &&
               run_quiet(in(ns, "ip link set lo up")) == 0 &&
               run_quiet(in(ns, "ip addr add " + addr + "/24 dev eth0")) == 0 &&
               run_quiet(in(ns, "ip link set eth0 up")) == 0 && run_quiet(in(ns, "ip route add default dev eth0")) == 0;
        return good ? ns : std::string();
    }

    std::string ip(int i) const { return "10." + std::to_string(net_) + ".0." + std::to_string(i); }

    // argv prefix that runs a program inside namespace ns.
    static std::vector<std::string> exec_in(const std::string& ns) { return {"ip", "netns", "exec", ns}; }

private:
    static std::string in(const std::string& ns, const std::string& cmd) { return "ip netns exec " + ns + " " + cmd; }

    std::string prefix_;
    std::string switch_;
    std::vector<std::string> hosts_;
    int net_ = 10;
    bool ok_ = false;
};

}  // namespace ondira::testing
