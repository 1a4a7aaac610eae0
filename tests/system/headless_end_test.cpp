// The headless core's first and last lines: it says when it is ready and
// which version it is, and with --exit-on-eof it ends when its input
// closes — once the transfers under way have ended, every line written.
#include <sys/wait.h>

#include "core/version.h"
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

class HeadlessEnd : public System {};

int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

TEST_F(HeadlessEnd, ReadyLineFirstAndAClosedInputEndsTheCoreAfterItsSend) {
    Peer& a = add_peer("Atelier", false, false);
    // Slow enough that the input closes while the file is still on its way.
    a.configure(false, "", 16);
    a.start_binary(ONDIRA_BINARY, {}, {"--exit-on-eof"});
    Peer& b = add_peer("Bureau", true);
    const std::string content = random_bytes(4 << 20, 7);
    write_file(a.outbox() / "gros.bin", content);

    ASSERT_TRUE(a.client().wait_until([&] { return !a.client().ready().is_null(); }, wait_s(15)));
    EXPECT_EQ(a.client().ready(), json({{"ready", true}, {"version", std::string(APP_VERSION)}}));
    const std::string device = a.find(b);
    ASSERT_FALSE(device.empty()) << a.diagnostics();
    json started = a.send("t1", a.outbox() / "gros.bin", device);
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    a.client().process().close_stdin();

    EXPECT_TRUE(a.client().process().wait_for(wait_s(60))) << "still running after its input closed";
    EXPECT_EQ(exit_status(a.client().process().wait()), 0);
    // Its last lines were written before it ended, the send's end among them.
    a.wait_final("t1", wait_s(5));
    EXPECT_EQ(a.final_status("t1"), "completed") << a.diagnostics();
    EXPECT_EQ(b.received("gros.bin", wait_s(30)), "completed");
    EXPECT_EQ(testing::read_file(b.downloads() / "gros.bin"), content);
}

// Nothing under way: the end of input ends it at once; without the option
// the core keeps serving.
TEST_F(HeadlessEnd, WithNothingUnderWayTheCoreEndsAtOnceOnlyWhenAsked) {
    Peer& a = add_peer("Atelier", false, false);
    a.start_binary(ONDIRA_BINARY, {}, {"--exit-on-eof"});
    Peer& b = add_peer("Bureau", false, false);
    b.start();
    for (Peer* p : {&a, &b})
        ASSERT_TRUE(p->client().wait_until([&] { return !p->client().ready().is_null(); }, wait_s(15)));
    a.client().process().close_stdin();
    b.client().process().close_stdin();
    EXPECT_TRUE(a.client().process().wait_for(wait_s(10)));
    EXPECT_EQ(exit_status(a.client().process().wait()), 0);
    EXPECT_FALSE(b.client().process().wait_for(seconds(1)));
    EXPECT_TRUE(b.running());
}

}  // namespace
}  // namespace ondira::system_test
