#include "shell/entry/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_bridge.h"
#include "app/startup.h"
#include "core/exit_hooks.h"
#include "core/version.h"
#include "platform/console.h"
#include "platform/termination.h"
#include "shell/cli/args.h"
#include "shell/cli/main.h"
#include "shell/cli/status.h"
#include "shell/entry/window_launch.h"
#include "shell/headless/shell.h"

namespace ondira {

namespace {

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

int run_headless(bool exit_on_eof) {
    install_termination();
    auto listener = claim_transfer_port();
    if (!listener) {
        std::fprintf(stderr, "ondira: %s\n", listener.error().c_str());
        return 1;
    }
    auto shell = std::make_shared<HeadlessShell>(STANDARD_OUTPUT);
    AppHandle handle{shell, AppState{}};
    CommandTable table = build_command_table();
    // First, before anything the services may emit; commands are read
    // once they have started.
    shell->write_line(nlohmann::ordered_json{{"ready", true}, {"version", std::string(APP_VERSION)}});
    start_services(handle, std::move(*listener));
    run_headless_input(*shell, table, handle);
    if (exit_on_eof) {
        // Questions are refused from now on; what was under way ends first.
        shell->wait_for_transfers();
        shell->drain();
        run_exit_hooks();  // goodbyes of the announcement
        std::_Exit(0);
    }
    // Standard input closed: keep serving the network until told to stop.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

int run(int argc, char** argv) {
    // JSON lines end in "\n" alone, and the console speaks UTF-8.
    prepare_standard_streams();
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        if (has_flag(argc, argv, "--headless")) {
            if (Status usable = check_headless_arguments(args); !usable) {
                std::fprintf(stderr, "ondira: %s (ondira --help)\n", usable.error().c_str());
                return CLI_USAGE;
            }
            return run_headless(has_flag(argc, argv, "--exit-on-eof"));
        }
        // The command-line subcommands, --help and every mistake, before the
        // window: only nothing at all or the window's own options open it.
        if (is_cli_invocation(args)) {
            block_termination_signals();
            run_cli(args, wait_for_termination);
        }
        std::string why = exec_window(argv);
        std::fprintf(stderr, "ondira: %s\n", why.c_str());
        return 1;
    } catch (const std::exception& e) {
        die(e.what());
    }
}

}  // namespace ondira
