/*
 * Checks which IPv4 address the machine reports as its own and how its device entry is filled in.
 * The choice is first tried as a plain function on made-up adapter lists, then against the
 * kernel's routes and addresses in throwaway network namespaces, where a forked child runs the
 * code and sends its text back through a pipe. The last tests rewrite a settings file under a
 * temporary directory and ask for the device again after each change.
 */
#include "discovery/local_device.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "store/settings.h"
#include "support/files.h"
#include "support/scoped_home.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;

InterfaceAddress addr(unsigned index, mdns::Ipv4 ip) { return {"if" + std::to_string(index), index, ip}; }

TEST(LocalIpv4, Choice) {
    struct Case {
        const char* what;
        std::vector<unsigned> defaults;
        std::vector<InterfaceAddress> addresses;
        std::optional<mdns::Ipv4> expected;
    };
    const mdns::Ipv4 lo{127, 0, 0, 1};
    const Case cases[] = {
        {"default-route adapter", {2}, {addr(1, lo), addr(2, {192, 168, 1, 10})}, mdns::Ipv4{192, 168, 1, 10}},
        {"default route beats system order",
         {3},
         {addr(1, lo), addr(2, {10, 0, 0, 5}), addr(3, {192, 168, 1, 10})},
         mdns::Ipv4{192, 168, 1, 10}},
        {"first default-route address only",
         {2},
         {addr(2, {192, 168, 1, 10}), addr(2, {192, 168, 1, 11})},
         mdns::Ipv4{192, 168, 1, 10}},
        {"adapter order, not route order",
         {3, 2},
         {addr(2, {10, 0, 0, 2}), addr(3, {10, 0, 0, 3})},
         mdns::Ipv4{10, 0, 0, 2}},
        {"link-local default adapter falls back to another adapter",
         {2},
         {addr(1, lo), addr(2, {169, 254, 7, 9}), addr(3, {192, 168, 50, 7})},
         mdns::Ipv4{192, 168, 50, 7}},
        {"unusable first default address: no second look at that adapter's list order",
         {2},
         {addr(2, {169, 254, 7, 9}), addr(3, {10, 3, 3, 3}), addr(2, {10, 2, 2, 2})},
         mdns::Ipv4{10, 3, 3, 3}},
        {"no default route", {}, {addr(1, lo), addr(4, {172, 16, 0, 4})}, mdns::Ipv4{172, 16, 0, 4}},
        {"default route to an interface without IPv4",
         {9},
         {addr(1, lo), addr(4, {172, 16, 0, 4})},
         mdns::Ipv4{172, 16, 0, 4}},
        {"169.253 and 169.255 are fine", {}, {addr(2, {169, 253, 0, 1})}, mdns::Ipv4{169, 253, 0, 1}},
        {"only loopback", {1}, {addr(1, lo), addr(1, {127, 9, 9, 9})}, std::nullopt},
        {"only unusable", {}, {addr(2, {0, 0, 0, 0}), addr(3, {169, 254, 0, 1})}, std::nullopt},
        {"nothing", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_local_ipv4(c.defaults, c.addresses), c.expected);
    }
}

// Runs `body` in a child process inside a fresh network namespace prepared
// by `setup` (ip commands); returns what the child printed.
std::optional<std::string> in_fresh_namespace(const std::vector<std::string>& setup, std::string (*body)()) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    // unshare changes the network of the calling process, so it must happen in a child or the
    // later tests would lose theirs.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // This has to come before the setup commands: the shells started below inherit the new
        // namespace and so leave the host's interfaces alone.
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
        for (const auto& cmd : setup)
            if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) ::_exit(3);
        std::string out = body();
        // _exit skips the exit handlers and buffered output copied from the test runner, which
        // would otherwise run or print twice.
        if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading to end of file comes before waitpid, since a child blocked on a full pipe would
    // never exit. The end is only seen because the parent closed its own write end above.
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed setup command or a crash discards partial output, so it cannot pass for a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// "none" keeps a missing address distinct from the nullopt of a child that failed.
std::string local_ipv4_text() {
    auto ip = local_ipv4();
    return ip ? ipv4_text(*ip) : "none";
}
std::string local_device_ip() { return get_local_device().ip; }

class LocalIpv4System : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root and iproute2 for a private network namespace";
    }
};

TEST_F(LocalIpv4System, OnlyLoopback) {
    std::vector<std::string> setup = {"ip link set lo up"};
    EXPECT_EQ(in_fresh_namespace(setup, local_ipv4_text), "none");
    // The same network seen one level up: with no address to choose, the device entry falls back
    // to loopback.
    EXPECT_EQ(in_fresh_namespace(setup, local_device_ip), "127.0.0.1");
}

TEST_F(LocalIpv4System, ReadsTheRealRoutesAndAddresses) {
    // A new namespace has no usable adapter, so a veth pair supplies two. Both ends are brought up
    // because each has a carrier only while its peer is up.
    const std::vector<std::string> link = {"ip link set lo up", "ip link add va type veth peer name vb",
                                           "ip link set va up", "ip link set vb up"};
    auto with = [&](std::vector<std::string> more) {
        auto all = link;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The default route's adapter wins over the order of the adapters.
    EXPECT_EQ(in_fresh_namespace(with({"ip addr add 10.9.9.9/24 dev va", "ip addr add 192.168.50.7/24 dev vb",
                                       "ip route add default dev vb"}),
                                 local_ipv4_text),
              "192.168.50.7");
    // A link-local default-route adapter sends us to another adapter.
    EXPECT_EQ(in_fresh_namespace(with({"ip addr add 169.254.3.4/16 dev va", "ip addr add 192.168.50.7/24 dev vb",
                                       "ip route add default dev va"}),
                                 local_ipv4_text),
              "192.168.50.7");
    // Without a default route, the first usable address of any adapter.
    EXPECT_EQ(in_fresh_namespace(with({"ip addr add 10.9.9.9/24 dev va", "ip addr add 169.254.1.1/16 dev vb"}),
                                 local_ipv4_text),
              "10.9.9.9");
}

class LocalDevice : public ::testing::Test {
protected:
    void store_name(const std::string& name) {
        AppSettings s = default_settings();
        s.deviceName = name;
        fs::create_directories(root_ / "config" / "Ondira");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anyone reads it.
        std::ofstream(root_ / "config" / "Ondira" / "settings.json") << serialize_settings(s);
    }
    // Declared first because the two members below are built from its path, and so destroyed last.
    testing::TempDir dir_{"ondira-local"};
    testing::ScopedHome home_{dir_.path(), "poste-test"};
    const fs::path root_ = dir_.path();
};

TEST_F(LocalDevice, FixedFieldsAndCurrentAddress) {
    DeviceInfo d = get_local_device();
    EXPECT_EQ(d.id, "local");
    EXPECT_EQ(d.kind, "desktop");
    EXPECT_EQ(d.os, "linux");
    EXPECT_TRUE(d.online);
    EXPECT_EQ(d.conn, "LAN");
    EXPECT_EQ(d.ping, 0u);
    EXPECT_EQ(d.gradient, "from-indigo-500 to-blue-600");
    auto ip = local_ipv4();
    EXPECT_EQ(d.ip, ip ? ipv4_text(*ip) : "127.0.0.1");
}

TEST_F(LocalDevice, NameFromSettingsReadOnEveryCall) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;  // nothing: no settings file
        const char* name;
        const char* initials;
    };
    // Initials are the first two characters in upper case. For "ßalon", ß becomes SS and a becomes
    // A, giving three letters.
    const Case cases[] = {
        {"no settings", std::nullopt, "poste-test", "PO"},
        {"stored name", "Bureau-Martin", "Bureau-Martin", "BU"},
        {"surrounding blanks", "  Salon \t", "Salon", "SA"},
        {"blank name", "   ", "poste-test", "PO"},
        {"single character", "x", "x", "X"},
        {"full case mapping", "ßalon", "ßalon", "SSA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Without this, a row with no stored name would still see the previous row's file.
        fs::remove(root_ / "config" / "Ondira" / "settings.json", ec);
        if (c.stored) store_name(*c.stored);
        DeviceInfo d = get_local_device();
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.initials, c.initials);
    }
}

}  // namespace
}  // namespace ondira
