// The core's side of window.__ONDIRA__: messages from the page run commands
// through the command table (the same one the headless shell uses) or one of
// the four window operations; answers and events go back as script calls.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_bridge.h"
#include "core/app_handle.h"
#include "shell/window/chosen_paths.h"

namespace ondira {

// The answer to a "send_file" from the page naming a path the user never
// handed the window.
inline constexpr const char* PATH_NOT_CHOSEN_ERROR = "path not chosen in this window";

// Main thread. `table` must outlive the view. Messages count only while the
// view shows the page; "send_file" takes only paths in `chosen`.
void connect_page_bridge(WebKitWebView* view, GtkWindow* window, const CommandTable& table, AppHandle handle,
                         std::shared_ptr<const ChosenPathSet> chosen);

// The scripts that hand an answer or an event to the page's bridge.
std::string answer_script(std::uint64_t call, const CommandResult& result);
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace ondira
