// The headless shell's input: standard input read line by line, each line
// bounded in length and in nesting before it is parsed, so that neither an
// endless line nor a deeply nested one costs more than the limits.
#pragma once

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_bridge.h"
#include "core/app_handle.h"
#include "core/result.h"

namespace ondira {

// Input lines longer than this, or nesting arrays and objects deeper than
// this, are answered with an error line and otherwise ignored.
inline constexpr std::size_t HEADLESS_LINE_BYTES = 1u << 20;
inline constexpr std::size_t HEADLESS_JSON_DEPTH = 64;

// The error text of a line over HEADLESS_LINE_BYTES.
std::string line_too_long_text();

// One input line (without its line break) as a JSON object, or the text of
// the error line that answers it.
Result<nlohmann::json> parse_input_line(std::string_view line);

class HeadlessShell;

// Reads standard input line by line until it closes; then returns (the
// process keeps running until a termination signal).
void run_headless_input(HeadlessShell& shell, const CommandTable& table, const AppHandle& handle,
                        std::istream& in = std::cin);

}  // namespace ondira
