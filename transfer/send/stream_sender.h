// The sending side of a stream (version 3): the files of one batch toward
// one receiver over one connection. Headers go out ahead of the data, a
// window of them at once, so a folder of small files costs a few round
// trips in all; the files after the one travelling are hashed meanwhile. A
// file is "completed" once its receipt says the receiver verified and
// flushed it (or found it already there).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"
#include "transfer/channel/limits.h"
#include "transfer/send/sender.h"

namespace ondira {

// Files in flight on one stream: headers out whose file has not had its
// receipt (or final answer) yet. At 40 ms a round trip this is far more
// small files than cross a LAN link in that time.
inline constexpr std::size_t STREAM_WINDOW = 96;
// Files hashed ahead of the last header sent.
inline constexpr std::size_t HASH_AHEAD = 32;
// From this size on, toward a receiver that reads it (revision 2), a file's
// data go out at once and its digest follows them: the file is read once,
// not once to hash and again to send. Below it, hashing ahead costs the
// batch nothing and keeps "already there" to one round trip.
inline constexpr std::uint64_t LATE_DIGEST_FROM = 16u << 20;

// How one file of a stream ended, for callers that follow them (the command
// line); the events say the same to the page. Not called for a file its
// sender cancelled.
using FileEnded = std::function<void(const SendRequest&, const Status&)>;

// Whether a send of `request` to the device it names goes as a stream.
bool sends_as_stream(const AppHandle& handle, const SendRequest& request);

class OutgoingStream {
public:
    // The target is the first file's: its device, its pinned key.
    OutgoingStream(AppHandle handle, std::string host, std::uint16_t port, FileEnded ended = nullptr);
    ~OutgoingStream();
    OutgoingStream(const OutgoingStream&) = delete;
    OutgoingStream& operator=(const OutgoingStream&) = delete;

    // Adds a file at the end of the batch. False once the stream is over:
    // the caller starts another.
    bool add(SendRequest request);
    // Sends until every file added has ended and none came for `linger`.
    void run(std::chrono::milliseconds linger);

private:
    struct File;
    struct Attempt;
    Result<bool> attempt();
    void hash_ahead();
    void end_file(File& file, const Status& outcome, bool completed_silently = false);
    void refuse_all(std::deque<File*>& todo, const Error& refusal);
    File* next_unhashed();
    // Whether the file's header goes without its digest (called with
    // mutex_ held).
    bool digest_after_data(const File& file) const;
    bool ready_for_header(const File& file) const;

    AppHandle handle_;
    std::string host_;
    std::uint16_t port_;
    FileEnded ended_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<File>> files_;
    // Files added and not yet taken by an attempt.
    std::deque<File*> added_;
    bool over_ = false;
    bool stopping_ = false;
    std::optional<Error> refusal_;
    std::size_t headers_sent_ = 0;
    // The stream revision both sides read, from the last handshake; 0
    // before the first one (large files then wait, unhashed, for it).
    int revision_ = 0;
    std::thread hasher_;
};

// `send_file` toward a device that speaks streams: the file joins the
// stream of its session toward that receiver, or starts one.
void join_stream(const AppHandle& handle, SendRequest request, std::string host, std::uint16_t port);

// A whole batch, run on the caller's thread: as one stream when the device
// speaks it, else one file after the other as before. `ended` hears of
// each file. Returns the refusal when the receiver refused, else the first
// failure, else success.
Status send_batch(const AppHandle& handle, std::vector<SendRequest> requests, const std::string& host,
                  std::uint16_t port, FileEnded ended);

}  // namespace ondira
