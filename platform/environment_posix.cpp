/*
 * Works out the settings folder, the receive folder and the device name from the process
 * environment, each lookup moving on to the next choice when a value is missing. The lookups share
 * one helper that drops text that is not valid UTF-8, so such a value is treated like an unset
 * one.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"

namespace ondira {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder() {
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg) / "Ondira";
    if (auto home = env_text("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config" / "Ondira";
    return std::nullopt;
}

std::filesystem::path default_receive_folder() {
    auto home = env_text("HOME");
    std::filesystem::path base = (home && !home->empty()) ? std::filesystem::path(*home) : ".";
    return base / "Downloads" / "Ondira";
}

std::string default_device_name() {
    if (auto name = env_text("COMPUTERNAME")) return *name;
    // The size passed leaves out the last byte, which stays zero, so a host name cut short still
    // ends properly.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        std::string h(host);
        if (is_valid_utf8(h)) return h;
    }
    return "Ondira";
}

}  // namespace ondira
