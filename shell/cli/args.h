// The command line of the subcommands (send, receive, list, pair, trusted,
// help), read
// without touching anything: what to run, or the one-line error to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ondira {

enum class CliCommand { Help, Send, Receive, List, Pair, Trusted };

inline constexpr double DEFAULT_SEND_WAIT_S = 5;
inline constexpr double DEFAULT_LIST_WAIT_S = 2;
// Longer waits are typing mistakes rather than wishes.
inline constexpr double MAX_WAIT_S = 3600;
// Send limits in Mbit/s: 0 would stall the send for good, and more than
// 100 Gbit/s is no limit on any link this runs on.
inline constexpr std::uint32_t MIN_LIMIT_MBITS = 1;
inline constexpr std::uint32_t MAX_LIMIT_MBITS = 100000;

struct CliOptions {
    CliCommand command = CliCommand::Help;
    // With Help: the command whose page is asked for; none for the overview.
    std::optional<CliCommand> help_on;
    std::vector<std::string> paths;  // send
    std::string to;                  // send, pair (the device)
    double wait_s = 0;               // send, list, pair
    // send: the rate limit for this run only, in Mbit/s; the settings' own
    // limit otherwise.
    std::optional<std::uint32_t> limit_mbits;
    std::optional<std::string> dir;  // receive
    bool yes = false;                // receive
    bool once = false;               // receive
    // receive: while another Ondira holds the port, wait and try again
    // rather than end (a service started beside an open window).
    bool retry = false;
    bool version = false;  // with Help: print the version instead
    bool json = false;     // list, trusted
    // send, receive, list, pair: the engine's diagnostic lines ("[net] …"),
    // each on its own line; without it they are not shown.
    bool verbose = false;
    std::optional<std::string> remove_id;  // trusted remove NAME|ID
};

// Whether argv (without the program name) is for the command line rather
// than the window: anything but nothing at all or the window's own options
// (--test-page-dir, --display), so that an unknown word gets its one-line
// error; nor --headless, wherever it is.
bool is_cli_invocation(const std::vector<std::string_view>& args);

// With --headless, what else argv (without the program name) may hold:
// --exit-on-eof. The one-line error for any other word.
Status check_headless_arguments(const std::vector<std::string_view>& args);

// Reads argv without the program name. "--help" anywhere asks for help on
// the command given, if any; options take their value as the next word or
// after "="; "--" ends the options. The error text is one French line.
Result<CliOptions> parse_cli(const std::vector<std::string_view>& args);

std::string_view command_name(CliCommand command);

}  // namespace ondira
