// Channel throughput: 64 KiB frames written by one thread and read by another
// through a loopback TCP connection, against raw AES-256-GCM encryption of the
// same bytes in one thread, both measured in this run. Prints MB/s and the
// ratio channel / raw cipher.
//
// Two readings of each: by the wall clock, and by the CPU time of the busiest
// thread (what the rate would be if every thread had a core to itself). On a
// shared, loaded machine the two threads of the channel wait for each other's
// turn on a core, which the wall-clock ratio pays and the CPU ratio does not.
// Rounds alternate and the best of each is kept, so a neighbour's burst of
// load hurts all sides alike.
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "transfer/channel/header.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/crypto/primitives.h"

namespace {

using namespace ondira;
using Clock = std::chrono::steady_clock;

constexpr std::size_t FRAME = CHUNK_SIZE;
constexpr std::size_t FRAMES_PER_ROUND = 4096;  // 256 MiB
constexpr std::size_t ROUND_BYTES = FRAMES_PER_ROUND * FRAME;
constexpr int ROUNDS = 5;

[[noreturn]] void die(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::exit(1);
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// MB/s of one round, by the wall clock and by the CPU time of its busiest thread.
struct Rate {
    double wall = 0;
    double cpu = 0;
    void keep_best(const Rate& r) {
        wall = std::max(wall, r.wall);
        cpu = std::max(cpu, r.cpu);
    }
};

Rate rate(Clock::duration wall, double busiest_cpu_seconds) {
    double mb = static_cast<double>(ROUND_BYTES) / 1e6;
    return {mb / std::chrono::duration<double>(wall).count(), mb / busiest_cpu_seconds};
}

// Times `body` on this thread.
template <class F>
Rate timed(F body) {
    double cpu0 = thread_cpu_seconds();
    auto start = Clock::now();
    body();
    return rate(Clock::now() - start, thread_cpu_seconds() - cpu0);
}

// The cipher alone: one context, key schedule done once, a fresh nonce per
// 64 KiB, as fast as the library goes.
Rate raw_cipher_round(const std::vector<std::uint8_t>& plaintext) {
    std::vector<std::uint8_t> out(FRAME + GCM_TAG_LEN);
    std::uint8_t key[32] = {0x42};
    std::uint8_t nonce[12] = {};
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!cipher || !ctx || EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) != 1) {
        die("raw", "cipher setup");
    }
    Rate r = timed([&] {
        for (std::size_t i = 0; i < FRAMES_PER_ROUND; ++i) {
            nonce[0] = static_cast<std::uint8_t>(i);
            nonce[1] = static_cast<std::uint8_t>(i >> 8);
            int len = 0;
            if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr) != 1 ||
                EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), static_cast<int>(FRAME)) != 1 ||
                EVP_EncryptFinal_ex(ctx, out.data() + len, &len) != 1 ||
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + FRAME) != 1) {
                die("raw", "encryption");
            }
        }
    });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return r;
}

// The channel's own per-frame routines, one thread, no socket: what a fresh
// cipher context per frame costs against the raw loop above.
Rate frame_crypto_round(const std::vector<std::uint8_t>& plaintext, bool open) {
    std::vector<std::uint8_t> buf(FRAME + GCM_TAG_LEN);
    std::array<std::uint8_t, 32> key{};
    key.fill(0x42);
    std::array<std::uint8_t, GCM_NONCE_LEN> nonce{};
    std::span<std::uint8_t, GCM_TAG_BYTES> tag(buf.data() + FRAME, GCM_TAG_BYTES);
    if (!aes256gcm_seal(key, nonce, plaintext, buf.data(), tag)) die("seal", "failed");
    const std::vector<std::uint8_t> sealed = buf;
    return timed([&] {
        for (std::size_t i = 0; i < FRAMES_PER_ROUND; ++i) {
            if (open) {
                std::copy_n(sealed.begin(), FRAME, buf.begin());  // stands for the socket read
                if (!aes256gcm_open(key, nonce, std::span<std::uint8_t>(buf.data(), FRAME), tag)) {
                    die("open", "failed");
                }
            } else if (!aes256gcm_seal(key, nonce, plaintext, buf.data(), tag)) {
                die("seal", "failed");
            }
        }
    });
}

struct ChannelRound {
    Rate rate;
    double writer_cpu = 0;
    double reader_cpu = 0;
    double wall = 0;
};

// One loopback connection carrying FRAMES_PER_ROUND frames of 64 KiB from a
// writer thread to this thread; `encrypted` false sends the same bytes framed
// the same way but in clear, which isolates what the loopback itself costs.
ChannelRound loopback_round(const std::vector<std::uint8_t>& plaintext, bool encrypted) {
    Result<Socket> listener = listen_tcp("127.0.0.1", 0, 1);
    if (!listener) die("listen", listener.error());
    Result<Socket> client = connect_tcp("127.0.0.1", listener->local_port(), std::chrono::seconds(5));
    if (!client) die("connect", client.error());
    Result<Socket> server = accept_connection(*listener);
    if (!server) die("accept", server.error());

    SecureChannel sender;
    SecureChannel receiver;
    std::fill_n(sender.key.data(), sender.key.size(), 0x42);
    std::fill_n(receiver.key.data(), receiver.key.size(), 0x42);
    sender.send_direction = receiver.recv_direction = 0;
    std::vector<std::uint8_t> clear_frame(4 + FRAME + GCM_TAG_LEN);
    std::copy(plaintext.begin(), plaintext.end(), clear_frame.begin() + 4);

    double writer_cpu = 0;
    auto start = Clock::now();
    std::thread writer([&] {
        double cpu0 = thread_cpu_seconds();
        for (std::size_t i = 0; i < FRAMES_PER_ROUND; ++i) {
            Status st = encrypted ? write_frame(sender, *client, plaintext) : write_all(*client, clear_frame);
            if (!st) die("write", st.error());
        }
        writer_cpu = thread_cpu_seconds() - cpu0;
    });
    double cpu0 = thread_cpu_seconds();
    SocketReader socket_reader(*server);
    BufferedReader reader(socket_reader);
    std::vector<std::uint8_t> got(clear_frame.size());
    for (std::size_t i = 0; i < FRAMES_PER_ROUND; ++i) {
        if (encrypted) {
            Result<FrameRead> r = read_frame(receiver, reader, got);
            if (!r) die("read_frame", r.error());
            if (*r != FrameRead::Frame || got.size() != FRAME) die("read_frame", "short frame");
        } else {
            std::span<std::uint8_t> prefix(got.data(), 4), body(got.data(), FRAME + GCM_TAG_LEN);
            Result<ReadExact> a = read_exact(reader, prefix);
            Result<ReadExact> b = read_exact(reader, body);
            if (!a || !b || !a->complete || !b->complete) die("read_exact", "short");
        }
    }
    auto elapsed = Clock::now() - start;
    double reader_cpu = thread_cpu_seconds() - cpu0;
    writer.join();
    if (encrypted && got != plaintext) die("read_frame", "plaintext differs");
    return {rate(elapsed, std::max(writer_cpu, reader_cpu)), writer_cpu, reader_cpu,
            std::chrono::duration<double>(elapsed).count()};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint8_t> plaintext(FRAME);
    for (std::size_t i = 0; i < FRAME; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // "channel" alone runs only the loopback rounds, for a profiler.
    if (argc > 1 && std::string_view(argv[1]) == "channel") {
        for (int round = 0; round < ROUNDS; ++round) (void)loopback_round(plaintext, true);
        return 0;
    }

    Rate raw, seal, open, channel, clear;
    ChannelRound fastest{};
    for (int round = 0; round < ROUNDS; ++round) {
        raw.keep_best(raw_cipher_round(plaintext));
        seal.keep_best(frame_crypto_round(plaintext, false));
        open.keep_best(frame_crypto_round(plaintext, true));
        clear.keep_best(loopback_round(plaintext, false).rate);
        ChannelRound c = loopback_round(plaintext, true);
        channel.keep_best(c.rate);
        if (c.rate.wall > fastest.rate.wall) fastest = c;
    }
    std::printf("%u rounds of %zu MiB, best of each; MB/s by wall clock | by busiest thread's CPU\n", ROUNDS,
                ROUND_BYTES >> 20);
    std::printf("raw AES-256-GCM, one context, one thread  %7.0f | %7.0f\n", raw.wall, raw.cpu);
    std::printf("channel's seal, per frame, one thread     %7.0f | %7.0f\n", seal.wall, seal.cpu);
    std::printf("copy + channel's open, per frame          %7.0f | %7.0f\n", open.wall, open.cpu);
    std::printf("same frames in clear, loopback TCP       %7.0f | %7.0f\n", clear.wall, clear.cpu);
    std::printf("channel, 64 KiB frames, loopback TCP      %7.0f | %7.0f\n", channel.wall, channel.cpu);
    std::printf("ratio channel / raw cipher                %7.2f | %7.2f\n", channel.wall / raw.wall,
                channel.cpu / raw.cpu);
    std::printf("fastest channel round: writer busy %.0f%%, reader busy %.0f%% of its %.3f s\n",
                100 * fastest.writer_cpu / fastest.wall, 100 * fastest.reader_cpu / fastest.wall, fastest.wall);
    return 0;
}
