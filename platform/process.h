// Processes: this program's own file, and starting a helper program (the
// file manager) as its own process, from an argument vector and never
// through a shell, without waiting for it; on Windows also a system program
// run as administrator (the firewall's script). POSIX half
// process_posix.cpp, Windows half process_win.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace ondira {

// argv[0] is looked up on PATH. The child gets no standard stream of ours
// (/dev/null on POSIX, none on Windows) and none of our other descriptors
// or handles (it must not keep our listening sockets alive). Fails with the
// system's text when the program cannot be started.
Status launch_detached(const std::vector<std::string>& argv);

// Asks the system to run `program` as administrator with `parameters` (one
// command-line text, passed on as it is), in a hidden window and in the
// program's own folder: the user sees
// the system's elevation prompt. Returns once the prompt is answered,
// without waiting for the program, and fails when the request could not be
// made or was refused. Windows only: elsewhere it fails at once.
Status start_elevated(const std::filesystem::path& program, const std::string& parameters);

// `name` in the system's own program folder (C:\Windows\System32 on
// Windows), never looked up on PATH or in the current folder; nothing on
// other systems.
std::optional<std::filesystem::path> system_program(const std::string& name);

// The file this process runs from.
Result<std::filesystem::path> own_executable();

// Whether `path` is a file this process may run.
bool is_executable(const std::filesystem::path& path);

// The program's arguments as UTF-8: argv itself on POSIX; on Windows the
// wide command line, since argv is in the ANSI code page there.
std::vector<std::string> arguments_in_utf8(int argc, char** argv);

// Replaces this process with `program`, with the same arguments. Returns
// only when it could not, with the system's text.
std::string replace_process(const std::filesystem::path& program, char** argv);

}  // namespace ondira
