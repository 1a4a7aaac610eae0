// Drives one `ondira --headless` process: sends commands and waits for their
// answers, while keeping every event and question it prints for later checks.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/netns.h"

namespace ondira::testing {

class HeadlessClient {
public:
    HeadlessClient(std::vector<std::string> argv, std::map<std::string, std::string> env)
        : child_(std::make_unique<ChildProcess>(argv, env)) {}

    ChildProcess& process() { return *child_; }

    // Sends a command and returns its answer line ({"id":..,"ok"|"error":..}),
    // or a null value when none came within the time-out.
    nlohmann::json request(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const int id = start(cmd, args);
        if (id == 0) return nullptr;
        return wait_answer(id, timeout);
    }

    // Sends a command without waiting (0 when it could not be written), for
    // one whose answer needs questions answered first.
    int start(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        int id = next_id_++;
        nlohmann::json line = {{"id", id}, {"cmd", cmd}, {"args", args}};
        return child_->write_line(line.dump()) ? id : 0;
    }

    // The answer line of a started command, or null after the time-out.
    nlohmann::json wait_answer(int id, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = answers_.begin(); it != answers_.end(); ++it) {
                if ((*it)["id"] == id) {
                    nlohmann::json a = *it;
                    answers_.erase(it);
                    return a;
                }
            }
            if (!pump(deadline)) return nullptr;
        }
    }

    // Waits until `pred` holds over the events and questions seen so far.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (!pump(deadline)) return pred();
        }
        return true;
    }

    void answer(std::uint64_t prompt, bool accept) {
        child_->write_line(nlohmann::json{{"answer", prompt}, {"accept", accept}}.dump());
    }
    // Accepts a question that offers pairing, and pairs with its sender.
    void accept_and_pair(std::uint64_t prompt) {
        child_->write_line(nlohmann::json{{"answer", prompt}, {"accept", true}, {"pair", true}}.dump());
    }

    std::vector<nlohmann::json> events(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events_)
            if (e["event"] == name) out.push_back(e["payload"]);
        return out;
    }
    const std::vector<nlohmann::json>& prompts() const { return prompts_; }
    // The core's ready line, null until it came.
    const nlohmann::json& ready() const { return ready_; }

private:
    // Reads one output line (until the deadline) and files it.
    bool pump(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        auto line = child_->read_line(left);
        if (!line) return false;
        nlohmann::json j = nlohmann::json::parse(*line, nullptr, false);
        if (j.is_discarded()) return true;
        if (j.contains("event")) events_.push_back(j);
        else if (j.contains("prompt")) prompts_.push_back(j);
        else if (j.contains("ready")) ready_ = j;
        else answers_.push_back(j);
        return true;
    }

    std::unique_ptr<ChildProcess> child_;
    int next_id_ = 1;
    std::deque<nlohmann::json> answers_;
    std::vector<nlohmann::json> events_;
    std::vector<nlohmann::json> prompts_;
    nlohmann::json ready_;
};

// `binary --headless` (then `options`) in the network namespace `ns`, as a
// computer named `name` whose home and configuration folder
// (XDG_CONFIG_HOME) are the given ones; a variable of `env` wins over these.
inline std::unique_ptr<HeadlessClient> headless_in_namespace(const std::string& ns, const std::string& binary,
                                                             const std::filesystem::path& home,
                                                             const std::filesystem::path& config,
                                                             const std::string& name,
                                                             std::map<std::string, std::string> env = {},
                                                             const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = TestNetwork::exec_in(ns);
    argv.push_back(binary);
    argv.push_back("--headless");
    argv.insert(argv.end(), options.begin(), options.end());
    env.insert({{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}, {"COMPUTERNAME", name}});
    return std::make_unique<HeadlessClient>(argv, env);
}

}  // namespace ondira::testing
