#include "shell/window/message_box.h"

#include <map>
#include <memory>

namespace ondira {

namespace {

struct OpenBox {
    GtkWidget* dialog = nullptr;
    std::function<void(QuestionAnswer)> answer;
};

// Touched on the main thread only.
std::map<std::uint64_t, OpenBox> open_boxes;
std::uint64_t next_box = 1;

// GTK's own responses are negative; this one is ours.
constexpr gint RESPONSE_PAIR = 1;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    auto it = open_boxes.find(id);
    if (it == open_boxes.end()) return;
    auto answer = std::move(it->second.answer);
    open_boxes.erase(it);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    answer(response == GTK_RESPONSE_ACCEPT ? QuestionAnswer::Accepted
           : response == RESPONSE_PAIR     ? QuestionAnswer::AcceptedAndPair
                                           : QuestionAnswer::Refused);
}

}  // namespace

std::uint64_t open_message_box(GtkWindow* parent, const AcceptQuestion& question,
                               std::function<void(QuestionAnswer)> answer) {
    // "%s": the message (with the peer's file name) is shown as plain text,
    // never read as markup or as a format.
    // A sender that only claims to be a paired device gets a warning icon.
    const GtkMessageType type = question.trust == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                               question.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    // A pairing asks whether two codes match, a transfer whether to take it.
    const bool pairing = question.kind == "pair";
    GtkWidget* refuse = gtk_dialog_add_button(GTK_DIALOG(dialog), pairing ? "Annuler" : "Refuser", GTK_RESPONSE_REJECT);
    if (!pairing && !question.pair_device_id.empty())
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Associer cet appareil", RESPONSE_PAIR);
    gtk_dialog_add_button(GTK_DIALOG(dialog), pairing ? "Les codes correspondent" : "Accepter", GTK_RESPONSE_ACCEPT);
    // A stranger's files are taken only by a click on "Accepter" (or
    // "Associer cet appareil"): no default
    // button, and the focus on "Refuser", so an Enter or a Space typed for
    // another window refuses. Escape refuses too.
    gtk_widget_set_can_default(refuse, FALSE);
    gtk_window_set_default(GTK_WINDOW(dialog), nullptr);
    gtk_window_set_focus(GTK_WINDOW(dialog), refuse);
    std::uint64_t id = next_box++;
    open_boxes[id] = OpenBox{dialog, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                     reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
    gtk_widget_show(dialog);
    return id;
}

void close_message_box(std::uint64_t id) {
    auto it = open_boxes.find(id);
    if (it == open_boxes.end()) return;
    gtk_dialog_response(GTK_DIALOG(it->second.dialog), GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace ondira
