// The core's memory is bounded by its buffers, not by what it moves: a
// 1 GiB file from one core to another leaves the peak resident memory of
// both processes (VmHWM, everything mapped and touched, libraries included)
// under 15 MB. Sanitizer builds shadow every byte, so only the normal build
// can tell.
#include <fstream>

#include "system/system_support.h"

namespace ondira::system_test {
namespace {

// VmHWM of a running process, in kB; 0 when unreadable.
long peak_resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

TEST_F(System, AGibibyteTransferKeepsBothCoresUnder15MB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer shadow memory";
#endif
    Peer& sender = add_peer("Envoi");
    Peer& receiver = add_peer("Reception", /*auto_accept=*/true);
    const std::string to = sender.find(receiver);
    ASSERT_FALSE(to.empty()) << sender.diagnostics();
    const fs::path file = sender.outbox() / "grand.bin";
    write_big_file(file, BIG_FILE_SIZE, 7);

    EXPECT_EQ(sender.send("t1", file, to)["ok"], nullptr);
    ASSERT_EQ(receiver.received("grand.bin", wait_s(300)), "completed") << receiver.diagnostics();
    ASSERT_TRUE(sender.wait_final("t1", wait_s(30)));
    EXPECT_TRUE(same_content(file, receiver.downloads() / "grand.bin"));

    const long limit_kb = 15'000'000 / 1024;
    for (Peer* peer : {&sender, &receiver}) {
        const long peak = peak_resident_kb(peer->client().process().pid());
        std::printf("%s: peak resident %ld kB\n", peer->name().c_str(), peak);
        EXPECT_GT(peak, 0) << peer->name();
        EXPECT_LT(peak, limit_kb) << peer->name();
    }
}

}  // namespace
}  // namespace ondira::system_test
