// The command bridge: one table of named commands that both shells use
// unchanged. A request names a command and carries one JSON object of
// arguments; the bridge selects the command by its exact name, converts the
// arguments in the table's order, runs the body (inline, or as a task on a
// worker thread for the dialog commands) and answers with one JSON value or
// one error text.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/result.h"

namespace ondira {

enum class ArgKind { RequiredText, OptionalText, OptionalUnsigned, Record };

// Converts a JSON value into a record; the error text says what is wrong.
using RecordConverter = std::function<Result<std::any>(const nlohmann::json&)>;

struct ArgSpec {
    std::string key;
    ArgKind kind;
    RecordConverter record;  // for ArgKind::Record only
    // An older spelling of `key` that callers may still send; `key` wins
    // when both are there.
    std::string also_accepted = {};
};

// Converted arguments, looked up by key.
class CommandArgs {
public:
    const std::string& text(const std::string& key) const;
    std::optional<std::string> optional_text(const std::string& key) const;
    std::optional<std::uint64_t> optional_unsigned(const std::string& key) const;
    template <class T>
    const T& record(const std::string& key) const {
        return std::any_cast<const T&>(values_.at(key));
    }
    void set(const std::string& key, std::any value) { values_[key] = std::move(value); }

private:
    std::map<std::string, std::any> values_;
};

using CommandResult = Result<nlohmann::ordered_json>;
using CommandBody = std::function<CommandResult(const AppHandle&, const CommandArgs&)>;

enum class Runs { Inline, Task };

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    CommandBody body;
    Runs runs = Runs::Inline;
};

class CommandTable {
public:
    void add(Command command);
    const Command* find(std::string_view name) const;  // exact, case-sensitive
    std::vector<std::string> names() const;

private:
    std::vector<Command> commands_;
};

// Argument conversion alone (the first failing key ends it).
Result<CommandArgs> convert_args(const Command& command, const nlohmann::json& args);

using Reply = std::function<void(CommandResult)>;

// Runs one request. Inline commands reply before this returns; tasks reply
// later from their worker thread.
void dispatch(const CommandTable& table, const AppHandle& handle, std::string_view name, const nlohmann::json& args,
              Reply reply);

// Every command whose body exists in this build.
CommandTable build_command_table();

}  // namespace ondira
