// A record written as a JSON object whose keys keep the order they are
// listed in: the order the stored files, the wire and the page have always
// had. A field whose value is absent (an empty optional) is left out, never
// written as null.
#pragma once

#include <initializer_list>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace ondira {

struct JsonField {
    const char* key;
    std::optional<nlohmann::ordered_json> value;

    template <class T>
    JsonField(const char* k, const T& v) : key(k), value(std::in_place, v) {}
    template <class T>
    JsonField(const char* k, const std::optional<T>& v) : key(k) {
        if (v) value.emplace(*v);
    }
};

inline nlohmann::ordered_json json_record(std::initializer_list<JsonField> fields) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const JsonField& field : fields)
        if (field.value) j[field.key] = *field.value;
    return j;
}

}  // namespace ondira
