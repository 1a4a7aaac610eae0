// The transfers a headless core has under way, as its own lines tell them:
// a send from its send_file command until its last progress event (or its
// error answer, or its cancellation: a cancelled send says nothing more), a
// reception from its "transfer://incoming" event until its last progress
// event. --exit-on-eof waits for none to be left.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ondira {

class RunningTransfers {
public:
    // Before the send starts, so that its end cannot come first.
    void started(const std::string& id);
    // An error answer, or a cancellation.
    void ended(const std::string& id);
    // Every event the core emits; only the transfer events count.
    void on_event(std::string_view name, const nlohmann::ordered_json& payload);
    // Blocks until no transfer is under way.
    void wait_until_none();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::size_t> running_;  // id -> transfers under it
};

}  // namespace ondira
