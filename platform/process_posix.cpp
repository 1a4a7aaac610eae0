/*
 * Starts helpers with posix_spawnp, reaps each on a detached thread, finds this program through
 * /proc and replaces it with execv. Failures come back as values carrying the system's error text.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace ondira {

Status start_elevated(const std::filesystem::path&, const std::string&) {
    return fail("no elevation prompt on this system");
}

std::optional<std::filesystem::path> system_program(const std::string&) { return std::nullopt; }

Status launch_detached(const std::vector<std::string>& argv) {
    // With no argument, args[0] would be the null terminator and there would be no program to look
    // up.
    if (argv.empty()) return fail(std::strerror(EINVAL));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they are added here.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Our standard output may be the headless JSON-lines stream: nothing a
    // file manager prints may land in it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Closes every descriptor from 3 up, after the three standard streams have been replaced.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call; the cast only fits the C
    // signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) return fail(std::strerror(rc));
    // Not waited for by the caller; only reaped, so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        // Blocks until the child exits, so each running helper holds one thread; a signal only
        // restarts the wait.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}

Result<std::filesystem::path> own_executable() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ErrorCode::unspecified, ec.message(), ec.value());
    return self;
}

bool is_executable(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

std::vector<std::string> arguments_in_utf8(int argc, char** argv) { return {argv, argv + argc}; }

std::string replace_process(const std::filesystem::path& program, char** argv) {
    ::execv(program.c_str(), argv);
    return std::strerror(errno);
}

}  // namespace ondira
