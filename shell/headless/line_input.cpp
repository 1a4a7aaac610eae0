#include "shell/headless/line_input.h"

#include "shell/headless/shell.h"

namespace ondira {

namespace {

// Whether `line` opens more than HEADLESS_JSON_DEPTH arrays and objects at
// once, counted before parsing so that no parser or later walk of the value
// recurses that deep.
bool nested_too_deep(std::string_view line) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : line) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > HEADLESS_JSON_DEPTH) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string line_too_long_text() { return "input line longer than " + std::to_string(HEADLESS_LINE_BYTES) + " bytes"; }

Result<nlohmann::json> parse_input_line(std::string_view line) {
    if (line.size() > HEADLESS_LINE_BYTES) return fail(ErrorCode::invalid_input, line_too_long_text());
    if (nested_too_deep(line))
        return fail(ErrorCode::invalid_input,
                    "JSON nested deeper than " + std::to_string(HEADLESS_JSON_DEPTH) + " levels");
    nlohmann::json message = nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return fail(ErrorCode::invalid_input, "invalid JSON line");
    if (!message.is_object()) return fail(ErrorCode::invalid_input, "expected a JSON object per line");
    return message;
}

void run_headless_input(HeadlessShell& shell, const CommandTable& table, const AppHandle& handle, std::istream& in) {
    // Read by hand rather than with getline, so that an endless line costs
    // no more than the limit: the rest of it is skipped, not stored.
    std::streambuf* source = in.rdbuf();
    std::string line;
    bool too_long = false;
    auto finish_line = [&] {
        if (too_long) {
            shell.write_line(error_line(line_too_long_text()));
        } else {
            shell.handle_line(line, table, handle);
        }
        line.clear();
        too_long = false;
    };
    for (;;) {
        const int c = source->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (!line.empty() || too_long) finish_line();
            break;
        }
        if (c == '\n') {
            finish_line();
        } else if (line.size() < HEADLESS_LINE_BYTES) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    shell.input_closed();
}

}  // namespace ondira
