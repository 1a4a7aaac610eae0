/*
 * Gives typed access by index to the fields of one JSON record, whichever of its two forms it has.
 * RecordFields::open reduces both forms to one list of pointers in key order, and the getters then
 * work on that list alone. The first problem met is kept in error_ and later ones do not replace
 * it, so a caller can read every field and check once at the end. The pointers lead into the JSON
 * value given to open, which must therefore outlive the RecordFields.
 */
#include "store/record_fields.h"

namespace ondira {

namespace {

std::string in_backticks(std::string_view key) { return "`" + std::string(key) + "`"; }

}  // namespace

Result<RecordFields> RecordFields::open(const nlohmann::json& value, std::initializer_list<std::string_view> keys,
                                        std::string_view what) {
    RecordFields r;
    // Only views are kept, so the key texts must outlive this object too; string literals do.
    r.keys_.assign(keys.begin(), keys.end());
    if (value.is_object()) {
        // Any key given twice spoils the record, known or not.
        for (const auto& [k, v] : value.items())
            if (v.is_discarded()) return fail("key " + in_backticks(k) + " given twice");
        for (std::string_view k : r.keys_) {
            auto it = value.find(std::string(k));
            // An absent key still takes its place as nullptr, so that later indexes keep matching
            // their fields. Unknown keys are simply not looked up.
            r.values_.push_back(it == value.end() ? nullptr : &*it);
        }
        return r;
    }
    if (value.is_array()) {
        // Position alone names a field here, so one value too few or too many could shift the
        // others into the wrong fields.
        if (value.size() != r.keys_.size())
            return fail(std::string(what) + " array must hold exactly " + std::to_string(r.keys_.size()) + " values");
        for (const auto& v : value) r.values_.push_back(&v);
        return r;
    }
    return fail(std::string(what) + " must be an object or an array of " + std::to_string(r.keys_.size()) + " values");
}

void RecordFields::note(std::size_t field, std::string_view rule) {
    if (!error_) error_ = in_backticks(keys_[field]) + " " + std::string(rule);
}

// Null only for a key absent from an object. A JSON null counts as present and is left for the
// caller's type check to refuse.
const nlohmann::json* RecordFields::required(std::size_t field) {
    const nlohmann::json* v = values_.at(field);
    if (v == nullptr && !error_) error_ = "missing key " + in_backticks(keys_[field]);
    return v;
}

std::string RecordFields::text(std::size_t field) {
    const nlohmann::json* v = required(field);
    if (v == nullptr) return {};
    if (!v->is_string()) {
        note(field, "must be a text");
        return {};
    }
    return v->get<std::string>();
}

std::optional<std::string> RecordFields::optional_text(std::size_t field) {
    const nlohmann::json* v = values_.at(field);
    // Unlike in the required getters, an absent key and a JSON null both mean "no value" and note
    // no error.
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        note(field, "must be a text or null");
        return std::nullopt;
    }
    return v->get<std::string>();
}

bool RecordFields::boolean(std::size_t field) {
    const nlohmann::json* v = required(field);
    if (v == nullptr) return false;
    if (!v->is_boolean()) {
        note(field, "must be true or false");
        return false;
    }
    return v->get<bool>();
}

std::uint64_t RecordFields::whole_number(std::size_t field, std::uint64_t max) {
    const nlohmann::json* v = required(field);
    if (v == nullptr) return 0;
    // Only an integer qualifies: the parser gives 250.0 and 2.5e2 as floats,
    // and anything beyond 64 bits as a float too. Values built in code from a
    // signed int arrive as signed integers, hence the second form.
    bool whole = v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0);
    // The range is compared only once the value is known to be a non-negative integer. With a
    // maximum of 4294967295, both -1 and 4294967296 are noted and read as 0.
    if (!whole || v->get<std::uint64_t>() > max) {
        note(field, "must be a whole number from 0 to " + std::to_string(max));
        return 0;
    }
    return v->get<std::uint64_t>();
}

}  // namespace ondira
