// The failures a caller tells apart, each made for real (sockets, a receiver,
// a pairing): every one carries the code the caller branches on, beside the
// French text the user still reads unchanged. A text gaining context must not
// turn a refusal (the command line's exit status 3) into a plain failure.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "app/startup.h"
#include "store/device_key.h"
#include "transfer/channel_test_support.h"
#include "transfer/engine_support.h"
#include "transfer/pairing/protocol.h"
#include "transfer/send/sender.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::shared_ptr<const DeviceKeyPair> key_pair(std::uint8_t seed) {
    // Distinct in byte 1: X25519 clears the low bits of byte 0.
    return device_key_from_private(std::array<std::uint8_t, 32>{0, seed});
}

// A shell whose user, once asked, cuts the connection instead of answering.
class HangingUpShell final : public ShellPort {
public:
    explicit HangingUpShell(Socket& socket) : socket_(socket) {}
    void emit_event(std::string_view, const nlohmann::ordered_json&) override {}
    QuestionAnswer ask(const AcceptQuestion&) override {
        ::shutdown(socket_.native(), SHUT_RDWR);
        return QuestionAnswer::Refused;
    }

private:
    Socket& socket_;
};

// The initiator's side of a pairing whose other end hangs up while its user
// looks at the code.
Error pairing_hung_up_before_its_verdict() {
    TcpPair pair = tcp_pair();
    AppHandle responder_handle{std::make_shared<HangingUpShell>(pair.server), AppState{}};
    auto initiator_shell = std::make_shared<FakeShell>();
    AppHandle initiator_handle = make_handle(initiator_shell);
    auto initiator_key = key_pair(0x11);
    auto responder_key = key_pair(0x22);
    std::thread responder([&] {
        SocketReader reader(pair.server);
        auto channel = accept_receiver_channel(pair.server, responder_key.get(), reader);
        if (!channel) return;
        std::vector<std::uint8_t> frame;
        if (!read_frame(*channel, reader, frame)) return;
        auto request =
            read_pairing_request(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
        if (!request || !request->ok()) return;
        (void)pair_as_responder(
            *channel, PairingSide{responder_handle, pair.server, reader, {"id-b", "Salon"}, "10.0.0.1"}, **request);
    });
    SocketReader reader(pair.client);
    auto channel =
        open_sender_channel(pair.client, SenderChannelOptions{initiator_key.get(), true, std::nullopt}, reader);
    Result<PairedPeer> paired =
        channel ? pair_as_initiator(*channel,
                                    PairingSide{initiator_handle, pair.client, reader, {"id-a", "Bureau"}, "10.0.0.2"})
                : Result<PairedPeer>(channel.failure());
    responder.join();
    if (paired) return fail("paired");
    return paired.failure();
}

class ErrorCodes : public ::testing::Test {
protected:
    void SetUp() override {
        rx.state.receive_folder->set((dir.path() / "in").string());
        tx.state.device_key->set(key_pair(1));
        rx.state.device_key->set(key_pair(2));
        fs::create_directories(dir.path() / "out");
        write_bytes(file, pattern_bytes(3000));
    }

    // The whole sending worker against the loopback receiver, as the
    // command line runs it.
    Error send(int announced, std::optional<PublicKey> expected, bool receiver_accepts) {
        rx_shell->answer = receiver_accepts;
        SendRequest request{
            "t-" + std::to_string(++sends), file.string(), "peer", {}, "S" + std::to_string(sends), 1, {}};
        request.peer_protocol = announced;
        request.expected_peer_key = expected;
        Status sent = send_file_worker(tx, request, "127.0.0.1", receiver->port());
        if (sent) return fail("sent");
        return sent.failure();
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path file = dir.path() / "out" / "a.bin";
    std::shared_ptr<FakeShell> rx_shell = std::make_shared<FakeShell>();
    AppHandle rx = make_handle(rx_shell);
    AppHandle tx = make_handle(std::make_shared<FakeShell>());
    std::unique_ptr<LoopbackReceiver> receiver = std::make_unique<LoopbackReceiver>(rx);
    int sends = 0;
};

TEST_F(ErrorCodes, EachFailureACallerTellsApartCarriesItsCode) {
    auto held = listen_tcp("127.0.0.1", 0, 1);
    ASSERT_TRUE(held.ok()) << held.error();
    const std::uint16_t taken = held->local_port();
    struct Case {
        const char* what;
        std::function<Error()> make;
        ErrorCode code;
        std::string text;
        int os_error;
    };
    const Case cases[] = {
        {"the receiving user refuses the batch", [&] { return send(2, std::nullopt, false); }, ErrorCode::refused,
         OFFSET_MISSING_ERROR, 0},
        {"a pinned device that announced version 1 only", [&] { return send(1, key_pair(2)->public_key, true); },
         ErrorCode::peer_key_changed, PEER_UNPROVEN_ERROR, 0},
        {"a pinned device that proves another key", [&] { return send(2, key_pair(3)->public_key, true); },
         ErrorCode::peer_key_changed, PEER_KEY_MISMATCH_ERROR, 0},
        {"the other end of a pairing hangs up before its verdict", pairing_hung_up_before_its_verdict,
         ErrorCode::refused, PAIRING_PEER_REFUSED_ERROR, 0},
        {"a port another socket holds", [&] { return listen_tcp("127.0.0.1", taken, 1).failure(); },
         ErrorCode::address_in_use, os_error_text(EADDRINUSE), EADDRINUSE},
        {"the transfer port held by another instance", [&] { return claim_transfer_port(taken).failure(); },
         ErrorCode::address_in_use, ANOTHER_INSTANCE_ERROR, EADDRINUSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Error error = c.make();
        EXPECT_EQ(error.code, c.code) << error.text;
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(error.os_error, c.os_error);
    }
}

}  // namespace
}  // namespace ondira
