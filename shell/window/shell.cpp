/*
 * Joins the page's web view to a GTK window and carries traffic between the core's threads and
 * GTK's main thread. The constructor builds view and window, and open wires up the page before
 * loading it. Events then reach the page as scripts posted to the main thread. Questions and path
 * dialogs block instead: the calling thread posts the box and waits on a future until the user's
 * answer fulfils the promise. Paths from drops and dialogs enter the shared chosen_ set before the
 * page hears of them.
 */
#include "shell/window/shell.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/pickers.h"
#include "shell/window/app_window.h"
#include "shell/window/desktop_drop.h"
#include "shell/window/file_dialog.h"
#include "shell/window/main_thread.h"
#include "shell/window/message_box.h"
#include "shell/window/page_bridge.h"
#include "shell/window/presence.h"
#include "shell/window/web_view.h"
#include "store/device_list.h"

namespace ondira {

namespace {

// Touched on the main thread only: the box showing each open question, and
// questions withdrawn before their box could open.
std::map<std::uint64_t, std::uint64_t> box_of_question;
std::set<std::uint64_t> withdrawn_questions;

}  // namespace

// Holds one slot rather than a queue: a script put while a run is already posted replaces the one
// waiting. If A is put, then B before the main thread gets there, a single run happens and it
// executes B.
struct WindowShell::NewestScript {
    WebKitWebView* view;
    std::mutex mutex;
    std::string script;
    bool posted = false;  // a run on the main thread is on its way

    void put(std::string newest, const std::shared_ptr<NewestScript>& self) {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(newest);
        if (posted) return;
        posted = true;
        post_to_main_thread([self] {
            std::string taken;
            {
                // Taking the script and clearing posted under one lock lets any later put see
                // false and post its own run; cleared separately, its script could sit in the slot
                // with no run coming. The lock ends before the script runs, so putters do not wait
                // for the page.
                std::lock_guard<std::mutex> lock(self->mutex);
                taken = std::move(self->script);
                self->posted = false;
            }
            run_in_page(self->view, taken);
        });
    }
};

WindowShell::WindowShell(PageSource page) : page_(std::move(page)) {
    view_ = create_web_view(page_);
    window_ = create_app_window(GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    device_list_ = std::make_shared<NewestScript>();
    device_list_->view = view_;
    device_throttle_ = std::make_unique<NewestThrottle>(
        DEVICE_EVENT_INTERVAL, [list = device_list_](std::string script) { list->put(std::move(script), list); });
}

WindowShell::~WindowShell() = default;

void WindowShell::open(const CommandTable& table, const AppHandle& handle) {
    connect_page_bridge(view_, window_, table, handle, chosen_);
    take_desktop_drops(GTK_WIDGET(view_), [handle, chosen = chosen_](std::vector<std::string> paths) {
        for (const std::string& path : paths) chosen->add(path);
        // Folders may be large: describe them off the main thread.
        std::thread([handle, paths = std::move(paths)] {
            handle.emit("drop://files", to_json(files_from_drop(paths)));
        }).detach();
    });
    webkit_web_view_load_uri(view_, PAGE_URL);
    gtk_widget_show_all(GTK_WIDGET(view_));
    gtk_window_present(window_);
}

void WindowShell::answer_presence_requests(LocalListener listener) {
    ondira::answer_presence_requests(window_, std::move(listener));
}

void WindowShell::emit_event(std::string_view name, const nlohmann::ordered_json& payload) {
    std::string script = event_script(name, payload);
    if (name == DEVICE_CHANGED_EVENT) {
        device_throttle_->submit(std::move(script));
        return;
    }
    WebKitWebView* view = view_;
    post_to_main_thread([view, script = std::move(script)] { run_in_page(view, script); });
}

QuestionAnswer WindowShell::ask(const AcceptQuestion& question) {
    auto answer = std::make_shared<std::promise<QuestionAnswer>>();
    std::future<QuestionAnswer> result = answer->get_future();
    GtkWindow* window = window_;
    post_to_main_thread([window, question, answer] {
        const std::uint64_t id = question.id;
        // A withdrawal can reach the main thread before its question does. If 7 was withdrawn
        // first, erase returns 1, the asker gets Refused without a box, and the mark is used up.
        // Id 0 skips this, as such a question cannot be withdrawn.
        if (id != 0 && withdrawn_questions.erase(id)) {
            answer->set_value(QuestionAnswer::Refused);
            return;
        }
        std::uint64_t box = open_message_box(window, question, [answer, id](QuestionAnswer given) {
            box_of_question.erase(id);
            answer->set_value(given);
        });
        if (id != 0) box_of_question[id] = box;
    });
    return result.get();
}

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
        open_path_dialog(window, dialog, [answer](ChosenPaths paths) { answer->set_value(std::move(paths)); });
    });
    ChosenPaths paths = result.get();
    // Entries without a path are passed over here but stay in the result, so the caller gets the
    // dialog's list unchanged.
    for (const auto& path : paths)
        if (path) chosen_->add(*path);
    return paths;
}

}  // namespace ondira
