#include "shell/window/page_bridge.h"

#include <memory>

#include "shell/window/app_window.h"
#include "shell/window/main_thread.h"
#include "shell/window/web_view.h"

namespace ondira {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Bridge {
    WebKitWebView* view;
    GtkWindow* window;
    const CommandTable* table;
    AppHandle handle;
    std::shared_ptr<const ChosenPathSet> chosen;
};

// The window sends only what the user handed it (the headless protocol,
// driven by its own controller, keeps any path).
bool path_was_chosen(const Bridge& bridge, const json& args) {
    if (!args.is_object()) return true;  // the command itself refuses these
    auto path = args.find("path");
    if (path == args.end() || !path->is_string()) return true;
    return bridge.chosen->allows(path->get<std::string>());
}

std::string receive_call(const ordered_json& message) {
    // ASCII only, so no character of a peer's text can end the script early.
    return "window.__ONDIRA_RECEIVE__ && window.__ONDIRA_RECEIVE__(" +
           message.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
}

void invoke(Bridge& bridge, const json& message) {
    auto call = message.find("call");
    auto cmd = message.find("cmd");
    if (call == message.end() || !call->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) return;
    const std::uint64_t id = call->get<std::uint64_t>();
    auto args = message.find("args");
    WebKitWebView* view = bridge.view;
    if (cmd->get<std::string>() == "send_file" && args != message.end() && !path_was_chosen(bridge, *args)) {
        std::string script = answer_script(id, CommandResult(fail(std::string(PATH_NOT_CHOSEN_ERROR))));
        run_in_page(view, script);
        return;
    }
    dispatch(*bridge.table, bridge.handle, cmd->get<std::string>(), args == message.end() ? json::object() : *args,
             [view, id](CommandResult result) {
                 // Tasks answer from their worker thread; the page is touched
                 // only on the main thread.
                 std::string script = answer_script(id, result);
                 post_to_main_thread([view, script = std::move(script)] { run_in_page(view, script); });
             });
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    Bridge& bridge = *static_cast<Bridge*>(data);
    // Only the page itself speaks to the core. The bridge script is put in
    // the top frame only, frames are refused by the content policy and
    // navigation away is refused; this also holds should any of those slip.
    const gchar* top = webkit_web_view_get_uri(bridge.view);
    if (!top || !is_page_address(top)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    json message = json::parse(text.get(), nullptr, false);
    if (!message.is_object()) return;
    const std::string kind = message.value("kind", "");
    if (kind == "invoke") {
        invoke(bridge, message);
    } else if (kind == "window") {
        auto op = message.find("op");
        if (op != message.end() && op->is_string()) apply_window_op(bridge.window, op->get<std::string>());
    }
}

}  // namespace

std::string answer_script(std::uint64_t call, const CommandResult& result) {
    ordered_json message;
    message["call"] = call;
    message["ok"] = result.ok();
    message["value"] = result.ok() ? result.value() : ordered_json(result.error());
    return receive_call(message);
}

std::string event_script(std::string_view name, const ordered_json& payload) {
    ordered_json message;
    message["event"] = std::string(name);
    message["payload"] = payload;
    return receive_call(message);
}

void connect_page_bridge(WebKitWebView* view, GtkWindow* window, const CommandTable& table, AppHandle handle,
                         std::shared_ptr<const ChosenPathSet> chosen) {
    auto* bridge = new Bridge{view, window, &table, std::move(handle), std::move(chosen)};  // lives as long as the view
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect_data(
        content, "script-message-received::ondira", G_CALLBACK(on_message), bridge,
        [](gpointer p, GClosure*) { delete static_cast<Bridge*>(p); }, GConnectFlags(0));
}

}  // namespace ondira
