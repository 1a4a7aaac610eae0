// The sending side: the `send_file` command and the worker thread that
// hashes the file and makes up to three attempts to deliver it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/ports.h"
#include "core/result.h"
#include "transfer/channel/limits.h"
#include "transfer/channel/peer_identity.h"

namespace ondira {

inline constexpr const char* FALLBACK_SENT_NAME = "file.bin";

inline constexpr char MISSING_PATH_ERROR[] = "Chemin de fichier manquant";

struct SendRequest {
    std::string id;
    std::optional<std::string> path;
    std::string device_id;
    std::optional<std::string> rel_path;
    std::optional<std::string> session;
    std::uint64_t count = 1;
    // Bytes of the whole batch, announced to the receiver when known.
    std::optional<std::uint64_t> total;
    // The key the device must prove it holds (a trusted device): without
    // the proof nothing is sent.
    std::optional<PublicKey> expected_peer_key{};
    // The channel version the device announced; send_file fills it from the
    // device's record.
    int peer_protocol = 1;
    // The device announced streams (version 3) beside version 2.
    bool peer_streams = false;
    // An empty folder of the batch (`rel_path`), made on the other side;
    // only a stream carries one.
    bool folder = false;
};

// Checks the request, resolves the device's address and starts the worker;
// success only means the worker is running. `port` is fixed in the program
// and changes only in tests.
Status send_file(const AppHandle& handle, SendRequest request, std::uint16_t port = TRANSFER_PORT);

// The worker's body: reports through "transfer://progress" (a "failed"
// with its reason) and the "[net]" lines; also returns how it ended, for
// callers that run it themselves: after "failed" the last attempt's error,
// success otherwise. What the receiver answered (a refusal, its full disk,
// ...) ends the attempts at once: a retry would only ask its user again.
Status send_file_worker(AppHandle handle, SendRequest request, std::string host, std::uint16_t port = TRANSFER_PORT);

// The file's SHA-256 as 64 lowercase hex digits. Stops early, with no
// digest, once `cancelled` says so: a large file takes a while to hash, and
// the user who cancelled is no longer waiting for it. A hash long enough to
// be seen tells `on_progress` how far it is (the percentage read), at the
// pace of the data's own reports; a small file says nothing.
Result<std::string> hash_file(const std::filesystem::path& path, const std::function<bool()>& cancelled,
                              const std::function<void(double)>& on_progress = {});

// The name announced for a path without relPath: its last component as
// UTF-8 (invalid bytes replaced), "file.bin" when it has none.
std::string announced_name(const std::filesystem::path& path);

}  // namespace ondira
