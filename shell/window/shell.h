// The desktop shell: one GTK window hosting the page in a WebKitGTK view.
// The core behind it is the same one the headless shell drives: commands go
// through the same table, events and questions through ShellPort.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/command_bridge.h"
#include "core/app_handle.h"
#include "platform/local_channel.h"
#include "shell/common/newest_throttle.h"
#include "shell/window/chosen_paths.h"
#include "shell/window/page_assets.h"

namespace ondira {

class WindowShell final : public ShellPort {
public:
    // Main thread, after GTK is initialised: builds the window, not shown yet.
    explicit WindowShell(PageSource page);
    ~WindowShell() override;

    // Main thread: wires the page to `table` and `handle` (both must live as
    // long as the process), loads "index.html" and shows the window. Closing
    // the window ends GTK's main loop.
    void open(const CommandTable& table, const AppHandle& handle);
    // Main thread: a second start of this user's window, heard on
    // `listener`, brings this one forward from now on.
    void answer_presence_requests(LocalListener listener);

    // Any thread.
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override;
    // Any thread but the main one: they wait for the user.
    QuestionAnswer ask(const AcceptQuestion& question) override;
    // Any thread: the question's box closes (as refused), or never opens.
    void withdraw_question(std::uint64_t question_id) override;
    ChosenPaths choose_paths(PathDialog dialog) override;

private:
    struct NewestScript;

    PageSource page_;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    // What the pickers and drops returned, the only paths the page may send.
    std::shared_ptr<ChosenPathSet> chosen_ = std::make_shared<ChosenPathSet>();
    // The device list: only the newest waits for the main thread, and at
    // most one is on its way there.
    std::shared_ptr<NewestScript> device_list_;
    std::unique_ptr<NewestThrottle> device_throttle_;
};

}  // namespace ondira
