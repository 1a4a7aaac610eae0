/*
 * Finds the application-data folder, the receive folder and the device name from the user's
 * environment variables. Wide strings from the system are turned into UTF-8 text first, and an
 * empty value counts as unset, so the next choice is taken.
 */
#include "platform/environment.h"

#include <windows.h>

#include <cstdlib>

#include "platform/path_text.h"
#include "platform/windows_text.h"

namespace ondira {

namespace {

std::optional<std::string> env_text(const wchar_t* name) {
    const wchar_t* v = ::_wgetenv(name);
    if (v == nullptr) return std::nullopt;
    return utf8_from_wide(v);
}

}  // namespace

// Without APPDATA nothing is stored, as without HOME on Linux.
std::optional<std::filesystem::path> app_data_folder() {
    if (auto data = env_text(L"APPDATA"); data && !data->empty()) return path_from_utf8(*data) / "Ondira";
    return std::nullopt;
}

std::filesystem::path default_receive_folder() {
    auto home = env_text(L"USERPROFILE");
    std::filesystem::path base = (home && !home->empty()) ? path_from_utf8(*home) : std::filesystem::path(".");
    return base / "Downloads" / "Ondira";
}

std::string default_device_name() {
    if (auto name = env_text(L"COMPUTERNAME"); name && !name->empty()) return *name;
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // The call turns `size` from the buffer's capacity into the name's length without the
    // terminator: "DESK" gives 4.
    if (::GetComputerNameW(host, &size) && size > 0) return utf8_from_wide(std::wstring_view(host, size));
    return "Ondira";
}

}  // namespace ondira
