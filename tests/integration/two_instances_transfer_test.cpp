// Two real Ondira instances, each in a network namespace of its own, find
// each other and move files: the receiving user is asked once per session,
// files land byte for byte where they should, both sides count them, and a
// refused session fails on the sender after its three attempts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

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
using testing::read_file;
using testing::TempDir;
using testing::TestNetwork;

// The fixed seed makes mt19937 give the same bytes on every run, so a failed comparison can be
// repeated. The cast keeps the low eight bits of each draw, so the content is binary rather than
// text.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// One client with the home directory it runs in. Members are destroyed in reverse order of
// declaration, so the client goes before its hold on the directory does.
struct Instance {
    std::shared_ptr<TempDir> dir;  // removed when the test ends
    fs::path home;
    std::unique_ptr<HeadlessClient> client;
    fs::path downloads() const { return home / "Downloads" / "Ondira"; }
};

// SetUp puts two hosts on one network and starts a client on each; the test body then drives both
// through requests and watches their events and prompts. gtest calls TearDown even after a skip or
// a failed SetUp, so it has to cope with members that were never filled.
class TwoInstances : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no network or
        // client is created without namespaces.
        if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
        net_ = std::make_unique<TestNetwork>("xfer");
        ASSERT_TRUE(net_->ok());
        alpha_ = start(1, "Alpha");
        beta_ = start(2, "Beta");
    }
    void TearDown() override {
        // The clients were started in namespaces obtained from net_, so they are released before
        // it. After a skip all three pointers are null and reset() does nothing.
        alpha_.client.reset();
        beta_.client.reset();
        net_.reset();
    }

    Instance start(int host, const std::string& name) {
        std::string ns = net_->add_host(host);
        // A fatal ASSERT compiles only in a function returning void, so an empty namespace name is
        // recorded as a failure here and the start still goes on.
        EXPECT_FALSE(ns.empty());
        Instance inst;
        inst.dir = std::make_shared<TempDir>("ondira-xfer");
        inst.home = inst.dir->path();
        inst.client = testing::headless_in_namespace(ns, ONDIRA_BINARY, inst.home, inst.home / "cfg", name);
        return inst;
    }

    // The id under which `from` lists the peer named `name`, once it is online.
    std::string wait_for_peer(Instance& from, const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            json list = from.client->request("discover_devices");
            // If the reply object has no "ok", operator[] on the non-const json inserts a null,
            // which iterates as empty, so the loop just asks again after the pause.
            for (const auto& d : list["ok"])
                if (d["name"] == name && d["online"] == true) return d["id"].get<std::string>();
            std::this_thread::sleep_for(milliseconds(200));
        }
        // An empty id means the 15 seconds ran out; callers must check for it before using the
        // result as a deviceId.
        return {};
    }

    // Searches the whole list of progress events instead of the last one, so a later event of
    // another transfer cannot hide the match.
    static bool has_final(HeadlessClient& c, const std::string& id, const std::string& status) {
        for (const auto& p : c.events("transfer://progress"))
            if (p["id"] == id && p["status"] == status) return true;
        return false;
    }

    std::unique_ptr<TestNetwork> net_;
    Instance alpha_, beta_;
};

TEST_F(TwoInstances, SendsABatchAskedOnceAndRefusesAnother) {
    std::string beta_id = wait_for_peer(alpha_, "Beta");
    ASSERT_FALSE(beta_id.empty()) << "Alpha never listed Beta";

    // 3,145,745 bytes: an odd size, so splitting it into chunks of any even length leaves a short
    // last piece.
    const std::string first = random_bytes(3 * 1024 * 1024 + 17, 1);
    const std::string second = random_bytes(70000, 2);
    fs::create_directories(alpha_.home / "out" / "Dossier");
    std::ofstream(alpha_.home / "out" / "rapport.pdf", std::ios::binary) << first;
    std::ofstream(alpha_.home / "out" / "Dossier" / "b.bin", std::ios::binary) << second;

    json sent = alpha_.client->request("send_file", {{"id", "t1"},
                                                     {"path", (alpha_.home / "out" / "rapport.pdf").string()},
                                                     {"deviceId", beta_id},
                                                     {"session", "s1"},
                                                     {"count", 2}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();

    // send_file has already replied "ok" although nobody has answered on Beta yet; the decision is
    // taken later, so the prompt has to be waited for.
    ASSERT_TRUE(beta_.client->wait_until([&] { return !beta_.client->prompts().empty(); }, seconds(20)));
    json prompt = beta_.client->prompts().front();
    EXPECT_EQ(prompt["title"], "Ondira \u2014 R\u00e9ception");
    // The question speaks of two files while only rapport.pdf has been sent: the number comes from
    // "count" in the request, and the name from the first file.
    EXPECT_EQ(prompt["message"], net_->ip(1) +
                                     " souhaite envoyer :\n\n2 fichiers (dont \u00ab rapport.pdf \u00bb)"
                                     "\n\nExp\u00e9diteur non v\u00e9rifi\u00e9 : il se pr\u00e9sente comme "
                                     "\u00ab Alpha \u00bb, mais son identit\u00e9 n'a pas "
                                     "\u00e9t\u00e9 prouv\u00e9e.\n\nAccepter la r\u00e9ception ?");
    EXPECT_EQ(prompt["kind"], "transfer");
    EXPECT_EQ(prompt["trust"], "unverified");
    beta_.client->answer(prompt["prompt"].get<std::uint64_t>(), true);

    ASSERT_TRUE(alpha_.client->wait_until([&] { return has_final(*alpha_.client, "t1", "completed"); }, seconds(30)));
    ASSERT_TRUE(beta_.client->wait_until(
        [&] {
            // The size check must come first, because back() on an empty list is undefined. Only
            // t1 has run so far, so the last event can only belong to it.
            return beta_.client->events("transfer://progress").size() > 0 &&
                   beta_.client->events("transfer://progress").back()["status"] == "completed";
        },
        seconds(30)));
    auto incoming = beta_.client->events("transfer://incoming");
    // Fatal on purpose, since the lines below index element 0.
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0]["name"], "rapport.pdf");
    EXPECT_EQ(incoming[0]["size"], first.size());
    EXPECT_EQ(incoming[0]["from"], net_->ip(1));
    EXPECT_EQ(incoming[0]["path"], (beta_.downloads() / "rapport.pdf").string());
    EXPECT_EQ(read_file(beta_.downloads() / "rapport.pdf"), first);

    // the second file of the session is accepted without a new question
    sent = alpha_.client->request("send_file", {{"id", "t2"},
                                                {"path", (alpha_.home / "out" / "Dossier" / "b.bin").string()},
                                                {"deviceId", beta_id},
                                                {"relPath", "Dossier/b.bin"},
                                                {"session", "s1"},
                                                {"count", 2}});
    ASSERT_TRUE(sent.contains("ok"));
    ASSERT_TRUE(alpha_.client->wait_until([&] { return has_final(*alpha_.client, "t2", "completed"); }, seconds(30)));
    // The sender's "completed" only says the bytes left; the receiver still
    // verifies, places and counts them, and says so with its own "completed".
    auto beta_completed = [&] {
        std::size_t n = 0;
        // The comparison yields 0 or 1, so n counts the completed events. The one from t1 is still
        // in the list, which is why the wait below is for 2 and not 1.
        for (const auto& e : beta_.client->events("transfer://progress")) n += e["status"] == "completed";
        return n;
    };
    ASSERT_TRUE(beta_.client->wait_until([&] { return beta_completed() == 2; }, seconds(10)));
    EXPECT_EQ(read_file(beta_.downloads() / "Dossier" / "b.bin"), second);
    // Answered prompts stay in the list, so a size of 1 after both files means that session s1
    // raised no second question.
    EXPECT_EQ(beta_.client->prompts().size(), 1u);

    json a_stats = alpha_.client->request("get_stats");
    json b_stats = beta_.client->request("get_stats");
    // 3,145,745 + 70,000 = 3,215,745 bytes on each side. The totals are read before t3 starts, so
    // the refused transfer plays no part in them.
    EXPECT_EQ(a_stats["ok"]["sent"], first.size() + second.size());
    EXPECT_EQ(b_stats["ok"]["received"], first.size() + second.size());

    // a refused session: asked once, then the sender gives up after three attempts
    sent = alpha_.client->request("send_file", {{"id", "t3"},
                                                {"path", (alpha_.home / "out" / "rapport.pdf").string()},
                                                {"deviceId", beta_id},
                                                {"session", "s2"}});
    ASSERT_TRUE(sent.contains("ok"));
    // The prompt from s1 is still at the front, so the new one makes two and is taken from the
    // back.
    ASSERT_TRUE(beta_.client->wait_until([&] { return beta_.client->prompts().size() == 2; }, seconds(20)));
    beta_.client->answer(beta_.client->prompts().back()["prompt"].get<std::uint64_t>(), false);
    ASSERT_TRUE(alpha_.client->wait_until([&] { return has_final(*alpha_.client, "t3", "failed"); }, seconds(30)));
    // Checked only after the sender has failed for good, so a repeated question during its further
    // attempts would have been counted.
    EXPECT_EQ(beta_.client->prompts().size(), 2u);
    // rapport.pdf already exists from t1, so a wrongly accepted copy is looked for under the
    // numbered name.
    EXPECT_FALSE(fs::exists(beta_.downloads() / "rapport (1).pdf"));
}

}  // namespace
}  // namespace ondira
