// The one record of shared state. Each member is shared by reference and
// guarded by its own lock (the connection counter is a lone atomic), so a copy
// of AppState handed to a background thread sees and changes the same data.
// No code path holds two member locks at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/device_info.h"
#include "core/locked.h"

namespace ondira {

// This installation's long-term key pair; defined with its loader in the
// store, which the core does not see.
struct DeviceKeyPair;

// One remembered answer to the accept question of a peer's session. An
// acceptance covers what the question announced: so many more files, so
// many more bytes, until it lapses (the transfer engine keeps the rules).
struct RememberedAnswer {
    bool accepted = false;
    std::uint64_t files_left = 0;
    std::uint64_t bytes_left = 0;
    std::chrono::steady_clock::time_point last_file{};
    // The file counted last: the sender's retries of it are not new files,
    // until it has arrived whole; a copy sent after that is a new file.
    std::string last_file_key;
    bool last_file_completed = false;
};

struct AppState {
    // transfer ids whose cancellation the user asked for
    std::shared_ptr<Locked<std::set<std::string>>> cancelled = std::make_shared<Locked<std::set<std::string>>>();
    // device id -> record
    std::shared_ptr<Locked<std::map<std::string, DeviceInfo>>> devices =
        std::make_shared<Locked<std::map<std::string, DeviceInfo>>>();
    // full mDNS service instance name -> device id
    std::shared_ptr<Locked<std::map<std::string, std::string>>> instances =
        std::make_shared<Locked<std::map<std::string, std::string>>>();
    // destination paths (as text) claimed by receptions in progress
    std::shared_ptr<Locked<std::set<std::string>>> reserved_paths = std::make_shared<Locked<std::set<std::string>>>();
    std::shared_ptr<Locked<std::string>> device_id = std::make_shared<Locked<std::string>>();
    std::shared_ptr<Locked<std::optional<std::string>>> receive_folder =
        std::make_shared<Locked<std::optional<std::string>>>();
    std::shared_ptr<Locked<bool>> auto_accept = std::make_shared<Locked<bool>>(false);
    // batches from a paired device's proven key skip the question
    std::shared_ptr<Locked<bool>> auto_accept_trusted = std::make_shared<Locked<bool>>(false);
    // "<peer address>:<session>" -> the answer and what it still covers
    std::shared_ptr<Locked<std::map<std::string, RememberedAnswer>>> accept_decisions =
        std::make_shared<Locked<std::map<std::string, RememberedAnswer>>>();
    std::shared_ptr<std::atomic<std::size_t>> active_connections = std::make_shared<std::atomic<std::size_t>>(0);
    // Whether this instance speaks version 3 (a batch per connection) beside
    // versions 1 and 2; a test build turns it off to play an older peer.
    std::shared_ptr<std::atomic<bool>> streams = std::make_shared<std::atomic<bool>>(true);
    // The stream revision this instance reads and writes (2: a large file's
    // digest after its data, the no-space figures); a test lowers it to 1 to
    // play a version 3 peer from before them.
    std::shared_ptr<std::atomic<int>> stream_revision = std::make_shared<std::atomic<int>>(2);
    // Set at start-up; while null the channel speaks version 1 only.
    std::shared_ptr<Locked<std::shared_ptr<const DeviceKeyPair>>> device_key =
        std::make_shared<Locked<std::shared_ptr<const DeviceKeyPair>>>();
};

}  // namespace ondira
