// Reading one stored record (settings, history entry) out of a JSON value in
// either accepted form: an object keyed by field name, or an array holding
// every field's value in field order. Error texts name the key and the rule,
// so the command bridge can pass them on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ondira {

// The getters return the field's value, or an empty value after noting the
// first problem; the caller checks `first_error` once all fields are read.
class RecordFields {
public:
    // `keys` in field order; `what` names the record in the shape error.
    static Result<RecordFields> open(const nlohmann::json& value, std::initializer_list<std::string_view> keys,
                                     std::string_view what);

    std::string text(std::size_t field);
    std::optional<std::string> optional_text(std::size_t field);  // null -> absent
    bool boolean(std::size_t field);
    std::uint64_t whole_number(std::size_t field, std::uint64_t max);

    const std::optional<std::string>& first_error() const { return error_; }

private:
    std::vector<std::string_view> keys_;
    std::vector<const nlohmann::json*> values_;  // nullptr: key absent
    std::optional<std::string> error_;

    const nlohmann::json* required(std::size_t field);
    void note(std::size_t field, std::string_view rule);
};

}  // namespace ondira
