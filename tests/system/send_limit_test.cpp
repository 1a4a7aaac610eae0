// The send-rate limit between two real instances: saved through the
// settings command while the program runs, it holds two sends at once under
// the limit together; stored before start, it holds from the first send. Unlimited, these files cross the namespaces in a small
// fraction of the time checked here, so only a lower bound on the duration is
// needed, and a busy machine can only make it longer.
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

TEST_F(System, TwoSendsAtOnceShareTheSavedLimit) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta", /*auto_accept=*/true);
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty()) << "Alpha never listed Beta";

    constexpr std::uint32_t LIMIT_MBITS = 40;
    constexpr std::size_t FILE_SIZE = 5'000'000;
    json settings = a.client().request("get_settings")["ok"];
    settings["limitSpeed"] = true;
    settings["limitValue"] = LIMIT_MBITS;
    ASSERT_TRUE(a.client().request("save_settings", {{"settings", settings}}).contains("ok"));

    const std::string first = random_bytes(FILE_SIZE, 1);
    const std::string second = random_bytes(FILE_SIZE, 2);
    write_file(a.outbox() / "un.bin", first);
    write_file(a.outbox() / "deux.bin", second);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.send("t1", a.outbox() / "un.bin", beta, "s", 2).contains("ok"));
    ASSERT_TRUE(a.send("t2", a.outbox() / "deux.bin", beta, "s", 2).contains("ok"));
    ASSERT_EQ(b.received("un.bin", wait_s(60)), "completed") << a.diagnostics();
    ASSERT_EQ(b.received("deux.bin", wait_s(60)), "completed") << a.diagnostics();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(holds(b.downloads() / "un.bin", first));
    EXPECT_TRUE(holds(b.downloads() / "deux.bin", second));
    const double at_limit = 2.0 * FILE_SIZE * 8 / (LIMIT_MBITS * 1e6);  // 2 s
    EXPECT_GE(seconds, 0.8 * at_limit) << "the two sends went faster than the limit allows";
}

TEST_F(System, ALimitStoredBeforeStartHoldsFromTheFirstSend) {
    constexpr std::uint32_t LIMIT_MBITS = 20;
    constexpr std::size_t FILE_SIZE = 5'000'000;
    Peer& a = add_peer("Alpha", false, /*start=*/false);
    json settings = {{"deviceName", "Alpha"}, {"receiveFolder", ""}, {"autoDiscovery", true},    {"autoAccept", false},
                     {"theme", "dark"},       {"limitSpeed", true},  {"limitValue", LIMIT_MBITS}};
    std::ofstream(a.config() / "Ondira" / "settings.json") << settings.dump(2);
    a.start();
    Peer& b = add_peer("Beta", /*auto_accept=*/true);
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty()) << "Alpha never listed Beta";

    const std::string content = random_bytes(FILE_SIZE, 3);
    write_file(a.outbox() / "trois.bin", content);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.send("t", a.outbox() / "trois.bin", beta).contains("ok"));
    ASSERT_EQ(b.received("trois.bin", wait_s(60)), "completed") << a.diagnostics();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(holds(b.downloads() / "trois.bin", content));
    const double at_limit = FILE_SIZE * 8 / (LIMIT_MBITS * 1e6);  // 2 s
    EXPECT_GE(seconds, 0.8 * at_limit) << "the send went faster than the stored limit allows";
}

}  // namespace
}  // namespace ondira::system_test
