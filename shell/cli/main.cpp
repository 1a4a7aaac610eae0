#include "shell/cli/main.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/exit_hooks.h"
#include "core/version.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "shell/cli/commands.h"
#include "shell/cli/status.h"
#include "shell/cli/text.h"

namespace ondira {

namespace {

// The running command's last words on Ctrl-C.
std::mutex interrupt_mutex;
std::function<void()> interrupt_note;

[[noreturn]] void end_process(int status) {
    run_exit_hooks();  // goodbyes of an announcing `receive`
    std::_Exit(status);
}

}  // namespace

void run_cli(const std::vector<std::string_view>& args, const std::function<void()>& wait_for_termination) {
    Console console(STANDARD_OUTPUT, STANDARD_ERROR);
    auto options = parse_cli(args);
    if (!options) {
        console.error("ondira: " + options.error() + " (ondira --help)");
        std::_Exit(CLI_USAGE);
    }
    if (options->version) {
        console.line("ondira " + std::string(APP_VERSION));
        std::_Exit(CLI_OK);
    }
    if (options->command == CliCommand::Help) {
        std::string text = help_text(options->help_on);
        text.pop_back();
        console.line(text);
        std::_Exit(CLI_OK);
    }

    // The engine's lines would land inside the progress line or a question:
    // on their own line under --verbose, else not at all.
    static Console* diagnostics = &console;
    redirect_net_log(options->verbose ? +[](std::string_view line) { diagnostics->error(std::string(line)); }
                                      : NetLogSink{nullptr});

    std::thread([wait_for_termination, &console] {
        wait_for_termination();
        {
            std::lock_guard lock(interrupt_mutex);
            console.clear_progress();
            if (interrupt_note) interrupt_note();
        }
        end_process(CLI_INTERRUPTED);
    }).detach();

    CliRun run{console, [](std::function<void()> note) {
                   std::lock_guard lock(interrupt_mutex);
                   interrupt_note = std::move(note);
               }};
    int status = CLI_FAILED;
    switch (options->command) {
        case CliCommand::Send: status = run_send(*options, run); break;
        case CliCommand::Receive: status = run_receive(*options, run); break;
        case CliCommand::List: status = run_list(*options, run); break;
        case CliCommand::Pair: status = run_pair(*options, run); break;
        case CliCommand::Trusted: status = run_trusted(*options, run); break;
        case CliCommand::Help: break;
    }
    // The signal thread may be on its way out too: whoever takes the lock
    // first decides the status.
    std::lock_guard lock(interrupt_mutex);
    end_process(status);
}

}  // namespace ondira
