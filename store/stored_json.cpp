#include "store/stored_json.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "store/store_file.h"

namespace ondira {

namespace {

using json = nlohmann::json;

// Builds the value like nlohmann's own DOM parser, but remembers which keys
// each object has seen so a repeated one can be marked rather than merged.
class DomBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json root;
    std::string error;

    bool null() { return add(json(nullptr)); }
    bool boolean(bool v) { return add(json(v)); }
    bool number_integer(number_integer_t v) { return add(json(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(json(v)); }
    bool number_float(number_float_t v, const string_t&) { return add(json(v)); }
    bool string(string_t& v) { return add(json(std::move(v))); }
    bool binary(binary_t&) { return false; }  // not produced by the text parser

    bool start_object(std::size_t) {
        json* node = place(json(json::value_t::object));
        open_.push_back(Open{node, {}, {}, {}});
        return true;
    }
    bool key(string_t& k) {
        Open& top = open_.back();
        if (!top.seen.insert(k).second) top.repeated.insert(k);
        top.key = std::move(k);
        return true;
    }
    bool end_object() {
        Open& top = open_.back();
        for (const std::string& k : top.repeated) (*top.node)[k] = json(json::value_t::discarded);
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        json* node = place(json(json::value_t::array));
        open_.push_back(Open{node, {}, {}, {}});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

private:
    struct Open {
        json* node;
        std::string key;  // pending key, objects only
        std::set<std::string> seen;
        std::set<std::string> repeated;
    };

    // Pointers into open containers stay valid: an array only grows while
    // none of its elements is open, and object members never move.
    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Open& top = open_.back();
        if (top.node->is_array()) {
            top.node->push_back(std::move(value));
            return &top.node->back();
        }
        json& slot = (*top.node)[top.key];
        slot = std::move(value);
        return &slot;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }

    std::vector<Open> open_;
};

}  // namespace

Result<nlohmann::json> parse_stored_json(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("not valid UTF-8");
    std::string_view body = strip_bom_and_space(text);
    if (body.empty()) return fail("empty text");
    // The parser would skip one more byte-order mark; after white space it is text.
    if (body.starts_with("\xEF\xBB\xBF")) return fail("unexpected U+FEFF");
    try {
        DomBuilder builder;
        if (!json::sax_parse(body.begin(), body.end(), &builder, json::input_format_t::json, true, false))
            return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
        return std::move(builder.root);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

std::string dump_stored_json(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ondira
