// Interoperation with avahi, run privately: avahi-daemon and its own system
// bus live in a namespace of their own with a temporary folder mounted over
// /run, and the avahi tools are pointed at that bus, so the host's daemon
// (if any) is never reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mdns_test_support.h"

namespace ondira::mdns {
namespace {

using namespace std::chrono_literals;
using namespace ondira::mdns_test;
namespace fs = std::filesystem;

// Goes into the daemon's host-name setting and comes back, with ".local." appended, as the host
// our browser must report for avahi's service.
const char* AVAHI_HOST = "ondira-avahi-peer";

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next step, such as starting the shell that reads it.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Avahi's parsable output escapes "." "\" as "\." "\\" and other bytes
// outside printable ASCII as "\DDD" (decimal).
std::string avahi_unescape(const std::string& s) {
    // Turns "Poste\032Ondira\.2" into "Poste Ondira.2": "\032" is decimal 32, a space, and "\." is
    // a plain dot. A backslash that ends the text matches neither escape and is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The three-digit form has to be tried first: the branch below would take "\032" for an
        // escaped "0" and leave "32" in the name.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            // One escape stands for one byte, not one character: "\195\169" becomes 0xC3 0xA9,
            // which together are a single UTF-8 letter.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else {
            out += s[i];
        }
    }
    return out;
}

// Owns the temporary folder and the process tree that runs on it. The constructor writes the two
// configurations and the start script, then launches the script; the destructor undoes this in
// reverse. A failed mkdtemp leaves both fields empty, which started() reports as false and the
// destructor accepts.
class PrivateAvahi {
public:
    PrivateAvahi(const std::string& ns) {
        char tmpl[] = "/tmp/ondira-avahi-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        fs::create_directories(dir_ / "run" / "dbus");
        fs::create_directories(dir_ / "run" / "avahi-daemon");
        write_file(dir_ / "dbus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type>"
                   "<listen>unix:path=/run/dbus/system_bus_socket</listen>"
                   "<auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                   "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                   "</busconfig>\n");
        write_file(dir_ / "avahi.conf", std::string("[server]\nhost-name=") + AVAHI_HOST +
                                            "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
                                            "allow-interfaces=eth0\nenable-dbus=yes\n"
                                            "[wide-area]\nenable-wide-area=no\n"
                                            "[publish]\npublish-aaaa-on-ipv4=no\n"
                                            "publish-hinfo=no\npublish-workstation=no\n");
        const std::string d = dir_.string();
        // The bind mount happens inside the mount namespace made by unshare, and "set -e" ends the
        // script if it fails, before dbus-daemon could put its socket in the real /run. The loop
        // gives the bus up to 100 * 0.05 = 5 s to create that socket, since avahi-daemon needs it
        // on start. "exec" lets avahi-daemon replace the shell.
        write_file(dir_ / "start.sh",
                   "set -e\n"
                   "mount --bind " +
                       d +
                       "/run /run\n"
                       "dbus-daemon --config-file=" +
                       d +
                       "/dbus.conf --nofork --nopidfile &\n"
                       "for i in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; "
                       "sleep 0.05; done\n"
                       "exec avahi-daemon -f " +
                       d +
                       "/avahi.conf --no-drop-root --no-chroot "
                       "--no-rlimits --no-proc-title\n");
        daemon_ = std::make_unique<Child>(in_namespace(ns, {"unshare", "-m", "sh", (dir_ / "start.sh").string()}));
    }
    ~PrivateAvahi() {
        daemon_.reset();  // the whole process group: dbus-daemon and avahi-daemon
        // The folder goes after the processes that have it mounted as /run. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    // True says that the child was launched, not that avahi answers yet; the test covers the gap
    // by repeating avahi-browse.
    bool started() const { return daemon_ && daemon_->started(); }
    std::string bus() const {
        // The tools run outside the daemon's mount namespace, where /run is a different folder, so
        // they reach the same socket by its path under the temporary folder.
        return "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "run/dbus/system_bus_socket").string();
    }

private:
    fs::path dir_;
    std::unique_ptr<Child> daemon_;
};

TEST(AvahiInterop, AvahiResolvesUsAndWeResolveAvahi) {
    if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
    for (const char* p : {"avahi-daemon", "avahi-browse", "avahi-publish-service", "dbus-daemon", "unshare"})
        if (!have_program(p)) GTEST_SKIP() << p << " is not installed";

    TwoHostNetwork net("v");
    ASSERT_TRUE(net.ok());
    // Avahi takes host 1 and our helper host 0, so everything the two learn about each other
    // crosses the network between them.
    PrivateAvahi avahi(net.ns(1));
    ASSERT_TRUE(avahi.started());

    // The dot, the space and the two-byte letters each need an escape in avahi's output, and the
    // dot must not split the instance name into two labels.
    const std::string name = "Poste Ondira.2 \xC3\xA9t\xC3\xA9";
    Child ours(in_namespace(net.ns(0), {self_executable()}), helper_env({name, "id-ours", net.ip(0), 4455, name}));
    ASSERT_TRUE(ours.wait_for([](const std::string& l) { return l == "ready"; }, 5s));

    // Avahi sees our service with its TXT properties. The daemon needs a
    // moment to come up, and the first resolution may take a few seconds.
    std::vector<std::string> fields;
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The deadline is checked only before a run, so a browse begun just under 20 s still finishes
    // and counts.
    while (fields.empty() && std::chrono::steady_clock::now() < deadline) {
        // With -r avahi-browse resolves what it finds, -p gives the parsable form and -t makes it
        // exit after the entries known so far. That early exit is why an empty result leads to
        // another run.
        Child browse(in_namespace(net.ns(1), {"avahi-browse", "-rpt", "_velmoria._tcp"}), {avahi.bus()});
        output = browse.read_all(10s);
        for (const auto& line : split(output, '\n'))
            if (line.rfind("=;", 0) == 0) {
                // Lines starting with "=" are resolved entries; those with "+" only announce a
                // name and carry no address. If several match, the last one is kept.
                fields = split(line, ';');
                std::printf("avahi-browse: %s\n", line.c_str());
            }
        if (fields.empty()) std::this_thread::sleep_for(500ms);
    }
    // Stops the test here if the line is short, because the checks below index up to fields[9].
    // The order is marker, interface, protocol, name, type, domain, host, address, port, TXT.
    ASSERT_GE(fields.size(), 10u) << "avahi-browse said:\n" << output;
    EXPECT_EQ(fields[1], "eth0");
    EXPECT_EQ(fields[2], "IPv4");
    EXPECT_EQ(avahi_unescape(fields[3]), name);
    EXPECT_EQ(fields[4], "_velmoria._tcp");
    EXPECT_EQ(fields[6], "id-ours.local");
    EXPECT_EQ(fields[7], net.ip(0));
    EXPECT_EQ(fields[8], "4455");
    // avahi lists TXT strings as "..." "..." (its own order); all three are there.
    for (const std::string txt : {"\"id=id-ours\"", "\"os=linux\""})
        EXPECT_NE(fields[9].find(txt), std::string::npos) << fields[9];
    // The name has bytes outside ASCII, so the TXT field is unescaped before the search, while the
    // plain ASCII strings above are matched raw.
    EXPECT_NE(avahi_unescape(fields[9]).find("\"name=" + name + "\""), std::string::npos) << fields[9];

    // A service avahi publishes is resolved by our browser.
    Child publish(in_namespace(net.ns(1), {"avahi-publish-service", "Avahi Peer", "_velmoria._tcp", "4455",
                                           "id=avahi-peer", "name=Avahi Peer", "os=linux"}),
                  {avahi.bus()});
    std::string line;
    // The final dot in the prefix ends the instance label, so a longer name that merely starts
    // with "Avahi Peer" does not match. The matching output is kept in line for the checks below.
    ASSERT_TRUE(
        ours.wait_for([](const std::string& l) { return l.rfind("resolved\tAvahi Peer.", 0) == 0; }, 15s, &line))
        << "our browser never resolved the avahi service";
    const auto parts = split(line, '\t');
    ASSERT_EQ(parts.size(), 6u) << line;
    EXPECT_EQ(parts[1], "Avahi Peer._velmoria._tcp.local.");
    EXPECT_EQ(parts[2], std::string(AVAHI_HOST) + ".local.");
    EXPECT_EQ(parts[3], "4455");
    EXPECT_EQ(parts[4], net.ip(1));
    EXPECT_NE(parts[5].find("id=avahi-peer"), std::string::npos) << parts[5];
    EXPECT_NE(parts[5].find("name=Avahi Peer"), std::string::npos) << parts[5];

    // Withdrawn by avahi: our browser reports the removal.
    publish.kill();
    EXPECT_TRUE(
        ours.wait_for([](const std::string& l) { return l == "removed\tAvahi Peer._velmoria._tcp.local."; }, 5s));
}

}  // namespace
}  // namespace ondira::mdns
