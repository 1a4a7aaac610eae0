/*
 * Runs the desktop window around the page and lets other threads reach it through the main thread.
 * The constructor creates view and window, and open connects the page's commands and file drops,
 * then loads and shows it. An event becomes a script posted to the main thread, and the caller
 * goes on at once. Questions and path dialogs hold the calling thread until the user has answered.
 */
#include "shell/window_shell.h"

#include <future>
#include <map>
#include <set>
#include <memory>
#include <thread>

#include "desktop/pickers.h"
#include "shell/app_window.h"
#include "shell/desktop_drop.h"
#include "shell/file_dialog.h"
#include "shell/main_thread.h"
#include "shell/message_box.h"
#include "shell/page_bridge.h"
#include "shell/web_view.h"

namespace ondira {

namespace {

// Touched on the main thread only: the box showing each open question, and
// questions withdrawn before their box could open.
std::map<std::uint64_t, std::uint64_t> box_of_question;
std::set<std::uint64_t> withdrawn_questions;

}  // namespace

WindowShell::WindowShell(PageSource page) : page_(std::move(page)) {
    view_ = create_web_view(page_);
    window_ = create_app_window(GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
}

void WindowShell::open(const CommandTable& table, const AppHandle& handle) {
    // The bridge is connected before the load below, so it is in place when the page's first
    // messages arrive.
    connect_page_bridge(view_, window_, table, handle);
    take_desktop_drops(GTK_WIDGET(view_), [handle](std::vector<std::string> paths) {
        // Folders may be large: describe them off the main thread.
        std::thread([handle, paths = std::move(paths)] {
            handle.emit("drop://files", to_json(files_from_drop(paths)));
        }).detach();
    });
    webkit_web_view_load_uri(view_, PAGE_URL);
    gtk_widget_show_all(GTK_WIDGET(view_));
    gtk_window_present(window_);
}

void WindowShell::emit_event(std::string_view name, const nlohmann::ordered_json& payload) {
    // The script is built on the caller's thread, so the posted work owns its text and the payload
    // need not outlive this call.
    std::string script = event_script(name, payload);
    WebKitWebView* view = view_;
    post_to_main_thread([view, script = std::move(script)] { run_in_page(view, script); });
}

// Must not run on the main thread: the box needs the main loop, which could not turn while that
// thread waited for the result.
bool WindowShell::ask_question(const AcceptQuestion& question) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    GtkWindow* window = window_;
    post_to_main_thread([window, question, answer] {
        const std::uint64_t id = question.id;
        if (id != 0 && withdrawn_questions.erase(id)) {
            answer->set_value(false);
            return;
        }
        std::uint64_t box = open_message_box(window, question, [answer, id](bool accepted) {
            // The entry goes before the asker wakes, so a withdrawal handled later does not try to
            // close a box that is already gone.
            box_of_question.erase(id);
            answer->set_value(accepted);
        });
        if (id != 0) box_of_question[id] = box;
    });
    return result.get();
}

// Works whichever side comes first. If question 7 has its box open, the box is closed and that
// answers the asker; if not, 7 is remembered and ask_question returns false when its turn comes.
void WindowShell::withdraw_question(std::uint64_t question_id) {
    if (question_id == 0) return;
    post_to_main_thread([question_id] {
        auto it = box_of_question.find(question_id);
        if (it != box_of_question.end()) close_message_box(it->second);  // answers false
        else withdrawn_questions.insert(question_id);
    });
}

ChosenPaths WindowShell::choose_paths(PathDialog dialog) {
    auto answer = std::make_shared<std::promise<ChosenPaths>>();
    std::future<ChosenPaths> result = answer->get_future();
    GtkWindow* window = window_;
    post_to_main_thread([window, dialog, answer] {
        // The promise is shared because the dialog's callback fulfils it after the posted function
        // has returned.
        open_path_dialog(window, dialog, [answer](ChosenPaths paths) { answer->set_value(std::move(paths)); });
    });
    return result.get();
}

}  // namespace ondira
