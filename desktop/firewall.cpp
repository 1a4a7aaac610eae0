#include "desktop/firewall.h"

#include <system_error>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "store/store_file.h"

namespace ondira {

std::string firewall_script() {
    // Each delete comes before its add because netsh accepts several rules of the same name, so a
    // repeated run would otherwise pile up duplicates.
    static constexpr const char* LINES[] = {
        "@echo off",
        "netsh advfirewall firewall delete rule name=\"Ondira Receive TCP 4455\" >nul 2>&1",
        "netsh advfirewall firewall add rule name=\"Ondira Receive TCP 4455\" dir=in action=allow "
        "protocol=TCP localport=4455 >nul",
        "netsh advfirewall firewall delete rule name=\"Ondira Receive UDP 5353\" >nul 2>&1",
        "netsh advfirewall firewall add rule name=\"Ondira Receive UDP 5353\" dir=in action=allow "
        "protocol=UDP localport=5353 >nul",
        ">\"%~dp0firewall.ok\" echo ok",
    };
    std::string script;
    for (const char* line : LINES) {
        script += line;
        script += "\r\n";
    }
    return script;
}

// With /s the interpreter drops the first and the last quotation mark of
// what follows /c and runs the rest as typed: the path, still in its own
// quotes. Inside quotes only "%" (and "!" under delayed expansion, which /v:off
// turns off) is still read.
std::optional<std::string> interpreter_parameters(std::string_view script_path) {
    if (script_path.empty()) return std::nullopt;
    for (char c : script_path) {
        if (c == '%' || c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    return "/d /v:off /s /c \"\"" + std::string(script_path) + "\"\"";
}

Status start_firewall_script(const std::filesystem::path& script) {
    const auto interpreter = system_program("cmd.exe");
    if (!interpreter) return fail("no command interpreter on this system");
    const auto parameters = interpreter_parameters(utf8_from_path(script));
    if (!parameters) return fail(ErrorCode::invalid_input, "the script's path cannot be passed to the interpreter");
    return start_elevated(*interpreter, *parameters);
}

void provision_firewall_in(const std::filesystem::path& folder,
                           const std::function<Status(const std::filesystem::path& script)>& start) {
    std::error_code ec;
    // Only the marker's presence counts, whatever it is; a marker the
    // system cannot tell about is left to the next start too.
    const auto marker = std::filesystem::symlink_status(folder / FIREWALL_MARKER_NAME, ec);
    if (marker.type() != std::filesystem::file_type::not_found) return;
    std::filesystem::create_directories(folder, ec);  // a failure shows as a failed write
    const std::filesystem::path script = folder / FIREWALL_SCRIPT_NAME;
    if (!write_file_atomically(script, firewall_script())) return;
    (void)start(script);
}

void provision_firewall() {
#ifdef _WIN32
    if (auto folder = app_data_folder()) provision_firewall_in(*folder, start_firewall_script);
#endif
    // Elsewhere nothing here can open ports.
}

}  // namespace ondira
