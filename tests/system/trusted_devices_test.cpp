// Trusted devices between real instances, each in a network namespace of its
// own and driven through the headless line protocol: pairing with the code
// confirmed on both sides (started from the settings, or by the receiver's
// answer to a transfer question), what a paired device's transfer then looks like,
// a paired device whose key changed, and a device that takes a paired
// device's id without its key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/child_process.h"
#include "support/files.h"
#include "support/headless_client.h"
#include "support/netns.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HeadlessClient;
using testing::TempDir;
using testing::TestNetwork;

// The fixture gives each instance a home in a temporary folder and a host on a private test
// network, then runs it behind a HeadlessClient. Tests play both users: they send requests, poll
// for the prompts these raise on either side, answer them, and read the result from progress
// events and the stored device lists. Identity lives in files under config(), so stopping a
// client, changing device_id or device_key and launching again turns an instance into another
// device. A peer has to be listed before it can be paired with or sent to, because those requests
// take its id.
struct Instance {
    // Keeps the folder behind home alive as long as an instance refers to it. The client is
    // declared last and therefore destroyed first, before this folder can go.
    std::shared_ptr<TempDir> dir;
    fs::path home;
    std::string ns;
    // Resetting this pointer is how the tests stop an instance; launch puts a new client in its
    // place.
    std::unique_ptr<HeadlessClient> client;
    // Has to match the cfg folder that launch hands to the instance, since the tests read and edit
    // the identity files through this path.
    fs::path config() const { return home / "cfg" / "Ondira"; }
};

class TrustedDevices : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown still runs,
    // possibly with clients that were never created.
    void SetUp() override {
        if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
        net_ = std::make_unique<TestNetwork>("trust");
        ASSERT_TRUE(net_->ok());
        alpha_ = make(1, "Alpha");
        beta_ = make(2, "Beta");
    }
    void TearDown() override {
        // Clients go before the network they run in. Resetting a null client does nothing, which
        // covers gamma_ in the tests that never start it.
        for (Instance* i : {&alpha_, &beta_, &gamma_}) i->client.reset();
        net_.reset();
    }

    // The host number also fixes the address: Beta is host 2, so net_->ip(2) is where the tests
    // reach it. The instance is already running on return, so files it must find at startup have
    // to be prepared without this method.
    Instance make(int host, const std::string& name, std::shared_ptr<TempDir> dir = nullptr) {
        Instance inst;
        inst.ns = net_->add_host(host);
        inst.dir = dir ? dir : std::make_shared<TempDir>("ondira-trust");
        inst.home = inst.dir->path();
        launch(inst, name);
        return inst;
    }

    // Reuses the namespace and home already in inst, so a relaunch keeps its address and whatever
    // the test left in its configuration folder.
    static void launch(Instance& inst, const std::string& name) {
        inst.client = testing::headless_in_namespace(inst.ns, ONDIRA_BINARY, inst.home, inst.home / "cfg", name);
    }

    // The record under which `from` lists the online peer named `name`.
    static json wait_for_peer(Instance& from, const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            json list = from.client->request("discover_devices");
            // A reply without "ok" yields null here, which iterates as empty, so a failed request
            // just leads to another poll. A record with no protocol field counts as version 1 and
            // is passed over.
            for (const auto& d : list["ok"])
                if (d["name"] == name && d["online"] == true && d.value("protocol", 1) == 2) return d;
            std::this_thread::sleep_for(milliseconds(200));
        }
        // Becomes a JSON null, which callers test with is_null() before using the record.
        return nullptr;
    }

    // Returns the newest prompt of this kind at index seen or later, or null after 20 seconds. The
    // kind filter is why callers can pass 0 after a pairing: with a pair prompt at index 0 and a
    // transfer prompt at index 1, asking for "transfer" finds the second.
    static json wait_prompt(Instance& inst, const std::string& kind, std::size_t seen) {
        json found;
        inst.client->wait_until(
            [&] {
                const auto& prompts = inst.client->prompts();
                for (std::size_t i = seen; i < prompts.size(); ++i)
                    if (prompts[i].value("kind", "") == kind) found = prompts[i];
                return !found.is_null();
            },
            seconds(20));
        return found;
    }

    // Rescans all progress events on each wake-up until one for this id is completed or failed. On
    // timeout the result is an empty string, which matches neither expected status.
    static std::string final_of(HeadlessClient& c, const std::string& id) {
        std::string status;
        c.wait_until(
            [&] {
                for (const auto& p : c.events("transfer://progress"))
                    if (p["id"] == id && (p["status"] == "completed" || p["status"] == "failed")) status = p["status"];
                return !status.empty();
            },
            seconds(30));
        return status;
    }

    // Alpha pairs with Beta, both users confirming the code they both see.
    void pair_alpha_with_beta(const std::string& beta_id) {
        // Started without waiting, because the reply depends on both prompts being answered
        // further down; wait_answer collects it by this id.
        const int id = alpha_.client->start("pair_device", {{"device_id", beta_id}});
        ASSERT_NE(id, 0);
        json on_alpha = wait_prompt(alpha_, "pair", 0);
        json on_beta = wait_prompt(beta_, "pair", 0);
        ASSERT_FALSE(on_alpha.is_null());
        ASSERT_FALSE(on_beta.is_null());
        ASSERT_EQ(on_alpha["code"].get<std::string>().size(), 6u);
        // The equal code is what the two users compare, so it is checked before either side
        // confirms.
        EXPECT_EQ(on_alpha["code"], on_beta["code"]);
        EXPECT_EQ(on_beta["name"], "Alpha");
        beta_.client->answer(on_beta["prompt"].get<std::uint64_t>(), true);
        alpha_.client->answer(on_alpha["prompt"].get<std::uint64_t>(), true);
        json reply = alpha_.client->wait_answer(id, seconds(20));
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        EXPECT_EQ(reply["ok"]["id"], beta_id);
        EXPECT_EQ(reply["ok"]["name"], "Beta");
    }

    std::unique_ptr<TestNetwork> net_;
    Instance alpha_, beta_, gamma_;
};

TEST_F(TrustedDevices, PairedDevicesRecogniseEachOtherAndAKeyChangeStopsTheSend) {
    json beta = wait_for_peer(alpha_, "Beta");
    ASSERT_FALSE(beta.is_null()) << "Alpha never listed Beta as speaking version 2";
    const std::string beta_id = beta["id"];
    EXPECT_EQ(beta["trusted"], false);
    pair_alpha_with_beta(beta_id);

    // Both stored the other; Alpha lists Beta as trusted.
    json alpha_list = alpha_.client->request("get_trusted_devices");
    ASSERT_EQ(alpha_list["ok"].size(), 1u);
    EXPECT_EQ(alpha_list["ok"][0]["name"], "Beta");
    json beta_list = beta_.client->request("get_trusted_devices");
    ASSERT_EQ(beta_list["ok"].size(), 1u);
    EXPECT_EQ(beta_list["ok"][0]["name"], "Alpha");
    // Asks for a fresh record, since the one fetched before pairing still says trusted is false.
    EXPECT_EQ(wait_for_peer(alpha_, "Beta")["trusted"], true);

    // A send now asks Beta's user with the stored name.
    std::ofstream(alpha_.home / "a.txt") << "bonjour\n";
    json sent = alpha_.client->request("send_file", {{"id", "t1"},
                                                     {"path", (alpha_.home / "a.txt").string()},
                                                     {"deviceId", beta_id},
                                                     {"session", "S1"},
                                                     {"count", 1}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();
    json asked = wait_prompt(beta_, "transfer", 0);
    ASSERT_FALSE(asked.is_null());
    // The trust field takes three values across these tests: "trusted" here, "unverified" for a
    // stranger, and "warning" for a paired id without its key.
    EXPECT_EQ(asked["trust"], "trusted");
    EXPECT_EQ(asked["trusted_name"], "Alpha");
    EXPECT_NE(asked["message"].get<std::string>().find("Appareil de confiance"), std::string::npos);
    beta_.client->answer(asked["prompt"].get<std::uint64_t>(), true);
    EXPECT_EQ(final_of(*alpha_.client, "t1"), "completed");

    // Beta loses its key (a reinstall, or another machine taking its place):
    // Alpha's next send fails instead of delivering.
    beta_.client.reset();
    fs::remove(beta_.config() / "device_key");
    launch(beta_, "Beta");
    ASSERT_FALSE(wait_for_peer(alpha_, "Beta").is_null());
    // The baseline comes from the relaunched client, whose prompt list is separate from the one
    // that showed the pairing and the first transfer.
    const std::size_t beta_prompts = beta_.client->prompts().size();
    json again = alpha_.client->request("send_file", {{"id", "t2"},
                                                      {"path", (alpha_.home / "a.txt").string()},
                                                      {"deviceId", beta_id},
                                                      {"session", "S2"},
                                                      {"count", 1}});
    // An "ok" only says the request was taken; the changed key shows up later, as the failed
    // status of t2.
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(final_of(*alpha_.client, "t2"), "failed");
    EXPECT_EQ(beta_.client->prompts().size(), beta_prompts) << "Beta was asked about a file it must not get";

    // The same send by Beta's address alone, from the command line: the
    // address names no device, but Beta's paired id is announced there.
    std::vector<std::string> argv = TestNetwork::exec_in(alpha_.ns);
    argv.insert(argv.end(),
                {ONDIRA_BINARY, "send", (alpha_.home / "a.txt").string(), "--to", net_->ip(2), "--wait", "20"});
    // HOME and XDG_CONFIG_HOME point at Alpha's own folders, so the command works with Alpha's
    // identity and stored devices.
    testing::ChildProcess cli(argv,
                              {{"HOME", alpha_.home.string()}, {"XDG_CONFIG_HOME", (alpha_.home / "cfg").string()}});
    cli.close_stdin();
    // The kill keeps wait() from blocking on a hung command. A killed process has not exited
    // normally, so the WIFEXITED check below then fails the test.
    if (!cli.wait_for(seconds(60))) cli.signal(SIGKILL);
    const int status = cli.wait();
    std::string said;
    while (auto line = cli.read_error_line(milliseconds(200))) said += *line + "\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << said;
    EXPECT_NE(said.find("la clé de cet appareil a changé"), std::string::npos) << said;
    EXPECT_EQ(beta_.client->prompts().size(), beta_prompts) << "Beta was asked about a file sent to its address";
}

// The receiver of a stranger's file answers "accept and pair": the file
// arrives, then both users compare one code, and each stores the other.
TEST_F(TrustedDevices, TheReceiverPairsWithTheSenderFromTheQuestion) {
    json beta = wait_for_peer(alpha_, "Beta");
    ASSERT_FALSE(beta.is_null());
    const std::string beta_id = beta["id"];
    // Beta must know Alpha's record to offer pairing with it.
    json alpha = wait_for_peer(beta_, "Alpha");
    ASSERT_FALSE(alpha.is_null());
    // Kept to compare with what Beta has stored at the end.
    const std::string alpha_id = alpha["id"];

    std::ofstream(alpha_.home / "a.txt") << "bonjour\n";
    json sent = alpha_.client->request("send_file", {{"id", "t1"},
                                                     {"path", (alpha_.home / "a.txt").string()},
                                                     {"deviceId", beta_id},
                                                     {"session", "S1"},
                                                     {"count", 1}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();
    json asked = wait_prompt(beta_, "transfer", 0);
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked["trust"], "unverified");
    // A missing pair_offer reads as false, so the offer has to be stated explicitly.
    EXPECT_EQ(asked.value("pair_offer", false), true) << asked.dump();
    beta_.client->accept_and_pair(asked["prompt"].get<std::uint64_t>());
    // The file must arrive on the strength of the acceptance alone, as no pairing code has been
    // confirmed by either user yet.
    EXPECT_EQ(final_of(*alpha_.client, "t1"), "completed");

    json on_beta = wait_prompt(beta_, "pair", 0);
    json on_alpha = wait_prompt(alpha_, "pair", 0);
    ASSERT_FALSE(on_beta.is_null());
    ASSERT_FALSE(on_alpha.is_null());
    EXPECT_EQ(on_alpha["code"], on_beta["code"]);
    EXPECT_EQ(on_alpha["name"], "Beta");
    EXPECT_EQ(on_beta["name"], "Alpha");
    alpha_.client->answer(on_alpha["prompt"].get<std::uint64_t>(), true);
    beta_.client->answer(on_beta["prompt"].get<std::uint64_t>(), true);

    auto trusted_ids = [](Instance& inst) {
        std::vector<std::string> ids;
        const json list = inst.client->request("get_trusted_devices");
        for (const auto& d : list["ok"]) ids.push_back(d["id"]);
        return ids;
    };
    std::vector<std::string> on_alpha_list, on_beta_list;
    // No pair_device request was started here, so there is no reply to wait for; both lists are
    // polled until each has an entry or 20 seconds pass.
    for (auto deadline = std::chrono::steady_clock::now() + seconds(20);
         std::chrono::steady_clock::now() < deadline && (on_alpha_list.empty() || on_beta_list.empty());
         std::this_thread::sleep_for(milliseconds(100))) {
        on_alpha_list = trusted_ids(alpha_);
        on_beta_list = trusted_ids(beta_);
    }
    // Comparing whole lists also rules out a duplicate or an unrelated entry.
    EXPECT_EQ(on_alpha_list, std::vector<std::string>{beta_id});
    EXPECT_EQ(on_beta_list, std::vector<std::string>{alpha_id});
}

TEST_F(TrustedDevices, APretenderOfAPairedIdIsWarnedAboutAndNeverAcceptedAutomatically) {
    json beta = wait_for_peer(alpha_, "Beta");
    ASSERT_FALSE(beta.is_null());
    const std::string beta_id = beta["id"];
    pair_alpha_with_beta(beta_id);
    // The full settings are read, changed and sent back, so the other values stay as they were.
    json settings = beta_.client->request("get_settings")["ok"];
    settings["autoAccept"] = true;
    // Both switches are on, so the question expected below can only come from the mismatch between
    // id and key, not from a setting that asks.
    settings["autoAcceptTrusted"] = true;
    ASSERT_TRUE(beta_.client->request("save_settings", {{"settings", settings}}).contains("ok"));

    // Gamma takes Alpha's id (but not its key) once Alpha has gone.
    std::string alpha_id;
    {
        std::ifstream in(alpha_.config() / "device_id");
        in >> alpha_id;
    }
    ASSERT_FALSE(alpha_id.empty());
    // With Alpha stopped, Gamma is the only running instance that holds this id.
    alpha_.client.reset();
    // Built by hand instead of with make, which would launch at once: the borrowed device_id must
    // be in place before the first start.
    gamma_.dir = std::make_shared<TempDir>("ondira-trust");
    gamma_.home = gamma_.dir->path();
    gamma_.ns = net_->add_host(3);
    fs::create_directories(gamma_.config());
    std::ofstream(gamma_.config() / "device_id") << alpha_id;
    // Uses Alpha's name as well, leaving the key as the part of the identity that differs.
    launch(gamma_, "Alpha");

    // Beta sees the id at Gamma's address before Gamma sends.
    json on_gamma = wait_for_peer(gamma_, "Beta");
    ASSERT_FALSE(on_gamma.is_null());
    bool seen_at_gamma = false;
    json last_list;
    // Id and address must match in the same record, because the id alone could still be Alpha's
    // earlier entry. The last list is kept for the failure message.
    for (auto deadline = std::chrono::steady_clock::now() + seconds(30);
         !seen_at_gamma && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(milliseconds(200))) {
        last_list = beta_.client->request("discover_devices")["ok"];
        for (const auto& d : last_list)
            if (d["id"] == alpha_id && d["ip"] == net_->ip(3)) seen_at_gamma = true;
    }
    ASSERT_TRUE(seen_at_gamma) << "Beta never saw Alpha's id at Gamma's address: " << last_list.dump();
    std::ofstream(gamma_.home / "b.txt") << "pas moi\n";
    json sent = gamma_.client->request("send_file", {{"id", "g1"},
                                                     {"path", (gamma_.home / "b.txt").string()},
                                                     {"deviceId", beta_id},
                                                     {"session", "G"},
                                                     {"count", 1}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();
    // The earlier pair prompt is skipped by its kind. A null here means that no question came
    // within the 20 seconds.
    json asked = wait_prompt(beta_, "transfer", 0);
    ASSERT_FALSE(asked.is_null()) << "accepted without a question";
    EXPECT_EQ(asked["trust"], "warning");
    EXPECT_EQ(asked["trusted_name"], "Alpha");
    // Refusing ends the transfer, so Gamma's send reaches a final state instead of waiting for an
    // answer.
    beta_.client->answer(asked["prompt"].get<std::uint64_t>(), false);
    EXPECT_EQ(final_of(*gamma_.client, "g1"), "failed");
}

}  // namespace
}  // namespace ondira
