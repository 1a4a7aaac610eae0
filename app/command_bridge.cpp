/*
 * Answers one named request: dispatch finds the command in the table, convert_args turns the JSON
 * arguments into typed values, and run_body calls the body and makes its result the reply. Lookup
 * and conversion run on the caller's thread for tasks too, so an unknown name or a bad argument is
 * answered before dispatch returns. The getters of CommandArgs rely on convert_args having stored
 * each value under the spec's key with the exact type its kind calls for.
 */
#include "app/command_bridge.h"

#include <exception>
#include <limits>
#include <system_error>

#include "platform/detached_thread.h"

namespace ondira {

namespace {

const char* json_type_name(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::array: return "an array";
        default: return "an unsupported value";
    }
}

std::string arg_error(const std::string& command, const std::string& key, const std::string& why) {
    return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// A body that throws (a library failing deep inside) answers an error
// instead of taking the process down; failing to start a thread stays fatal.
CommandResult run_body(const Command& command, const AppHandle& handle, const CommandArgs& args) {
    try {
        return command.body(handle, args);
    } catch (const std::system_error&) {
        // std::system_error derives from std::exception, so this clause has to stand before the
        // general one, which would otherwise turn it into an error reply.
        throw;
    } catch (const std::exception& e) {
        return fail("command " + command.name + " failed: " + e.what());
    }
}

}  // namespace

// Throws when the key was not stored or holds another type; inside a body, run_body turns that
// into an error reply. The reference points into this object and lives no longer than it does.
const std::string& CommandArgs::text(const std::string& key) const {
    return std::any_cast<const std::string&>(values_.at(key));
}

std::optional<std::string> CommandArgs::optional_text(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::any_cast<const std::string&>(it->second);
}

// std::any_cast matches the exact type: a value stored as a signed integer would throw here, which
// is why convert_args casts to std::uint64_t first.
std::optional<std::uint64_t> CommandArgs::optional_unsigned(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::any_cast<std::uint64_t>(it->second);
}

void CommandTable::add(Command command) { commands_.push_back(std::move(command)); }

// The first match wins, so a second command added under the same name is not reached. The pointer
// goes into the vector, and a later add may invalidate it.
const Command* CommandTable::find(std::string_view name) const {
    for (const auto& c : commands_)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& c : commands_) out.push_back(c.name);
    return out;
}

// Null arguments count as an empty object, so a command without required keys can be called with
// none. Keys the table does not list are ignored.
Result<CommandArgs> convert_args(const Command& command, const nlohmann::json& args) {
    static const nlohmann::json empty_object = nlohmann::json::object();
    const nlohmann::json& object = args.is_null() ? empty_object : args;
    if (!object.is_object())
        return fail("invalid args for command `" + command.name + "`: expected a JSON object, got " +
                    json_type_name(object));

    CommandArgs out;
    for (const ArgSpec& spec : command.args) {
        auto it = object.find(spec.key);
        // The older spelling is tried only when `key` is absent; a `key` that is there with null
        // is still the one used.
        if (it == object.end() && !spec.also_accepted.empty()) it = object.find(spec.also_accepted);
        // The end test comes first because the end iterator must not be dereferenced.
        const bool absent = it == object.end() || it->is_null();
        switch (spec.kind) {
            case ArgKind::RequiredText:
                if (it == object.end()) return fail(arg_error(command.name, spec.key, "missing required key"));
                if (!it->is_string())
                    return fail(arg_error(command.name, spec.key,
                                          std::string("expected a string, got ") + json_type_name(*it)));
                // Stored under spec.key even when the older spelling matched, so bodies ask for
                // one name only.
                out.set(spec.key, it->get<std::string>());
                break;
            case ArgKind::OptionalText:
                if (absent) break;
                if (!it->is_string())
                    return fail(arg_error(command.name, spec.key,
                                          std::string("expected a string or null, got ") + json_type_name(*it)));
                out.set(spec.key, it->get<std::string>());
                break;
            case ArgKind::OptionalUnsigned:
                if (absent) break;
                // Tested before the signed case because is_number_integer is also true for
                // unsigned values, and one above the int64 range would not survive that read. 5
                // passes, while -1 and 2.0 are refused.
                if (it->is_number_unsigned()) {
                    out.set(spec.key, it->get<std::uint64_t>());
                } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
                    out.set(spec.key, static_cast<std::uint64_t>(it->get<std::int64_t>()));
                } else {
                    return fail(
                        arg_error(command.name, spec.key,
                                  std::string("expected a non-negative integer, got ") +
                                      (it->is_number() ? "a negative or fractional number" : json_type_name(*it))));
                }
                break;
            case ArgKind::Record: {
                if (it == object.end()) return fail(arg_error(command.name, spec.key, "missing required key"));
                if (it->is_null()) return fail(arg_error(command.name, spec.key, "expected a record, got null"));
                Result<std::any> record = spec.record(*it);
                if (!record) return fail(arg_error(command.name, spec.key, record.error()));
                out.set(spec.key, std::move(record.value()));
                break;
            }
        }
    }
    return out;
}

void dispatch(const CommandTable& table, const AppHandle& handle, std::string_view name, const nlohmann::json& args,
              Reply reply) {
    const Command* command = table.find(name);
    if (command == nullptr) {
        reply(fail("command " + std::string(name) + " not found"));
        return;
    }
    Result<CommandArgs> converted = convert_args(*command, args);
    if (!converted) {
        reply(std::move(converted).failure());
        return;
    }
    // A task outlives this call, so its thread gets its own copy of the command and handle and
    // takes over the arguments and the reply.
    if (command->runs == Runs::Inline) {
        reply(run_body(*command, handle, converted.value()));
        return;
    }
    // Dialog commands: a dialog left open must not hold up the inline ones.
    start_detached([command = *command, handle, a = std::move(converted.value()), reply = std::move(reply)]() {
        reply(run_body(command, handle, a));
    });
}

}  // namespace ondira
