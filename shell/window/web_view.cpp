/*
 * Builds the WebKitGTK view for the page and answers the page's own URI scheme from its assets.
 * create_web_view sets up the shared web context first, then the bridge script and settings, and
 * creates the view from them before connecting the signal handlers. From then on a load passes
 * on_decide_policy, and serve_page_request turns its address into bytes and a MIME type. The same
 * address test, is_page_address, guards both steps. The core's scripts enter through run_in_page.
 */
#include "shell/window/web_view.h"

#include <memory>
#include <string_view>

namespace ondira {

namespace {

// Nothing from outside the page's own scheme, and no plugins or frames.
// Scripts only from the page's own files: the built page has no inline
// script, so an injected one would not run. (Styles stay inline: the page
// sets them on elements.)
constexpr const char* CONTENT_POLICY =
    "default-src ondira:; script-src ondira:; style-src ondira: 'unsafe-inline'; "
    "img-src ondira: data: blob:; font-src ondira: data:; media-src ondira: data: blob:; "
    "connect-src ondira:; worker-src ondira: blob:; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const PageSource* page = static_cast<const PageSource*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    std::optional<PageAsset> asset;
    if (is_page_address(uri)) asset = load_page_asset(*page, path);
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The size has to be read before the bytes are moved out on the next line, since the
    // moved-from string no longer tells it.
    const gsize size = asset->bytes.size();
    // The string moves to the heap so that GBytes can point into it without copying. Its free
    // function deletes the string when the last reference goes, which may be long after this
    // function has returned.
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream keeps its own reference to the bytes, as the request does to the response below,
    // so each local reference is dropped once it has been handed on.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Returning TRUE tells WebKit the decision is made here. Each branch therefore calls use or ignore
// first, and a decision type not listed is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_page_address(uri)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Anything the view would not show itself would become a download.
            if (webkit_response_policy_decision_is_mime_type_supported(response_decision))
                webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default: webkit_policy_decision_ignore(decision); return TRUE;
    }
}

// A null result means no view is made for a window the page asks for, which backs up the refusal
// of new-window actions above.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// The browser's menu only where text is edited (cut, copy, paste).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    // TRUE suppresses the menu and FALSE lets WebKit show it, hence the inverted answer.
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

// No zoom by gesture or shortcut: the page is laid out for one scale.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    // Setting the level notifies again, and the comparison ends that: a zoom to 1.1 is set back to
    // 1.0, and the second call finds 1.0 and does nothing.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// The caller owns the returned reference and must drop it once the view has taken the settings.
WebKitSettings* page_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    // The content policy admits media from the page's scheme, but playback is off here, so a page
    // that needs it must change this setting too.
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace

bool is_page_address(const std::string& uri) { return uri.rfind(PAGE_ORIGIN, 0) == 0; }

WebKitWebView* create_web_view(const PageSource& page) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The handler gets a heap copy of the source, so the caller's object need not outlive this
    // call. No destroy function is given: the copy stays for the life of the process, as the
    // default context does.
    webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, serve_page_request, new PageSource(page), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only.
    WebKitUserScript* bridge = webkit_user_script_new(page_bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler(content, "ondira");

    WebKitSettings* settings = page_settings();
    // The context, content manager and content policy can be given only while the view is
    // constructed, so they go into g_object_new rather than into setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, "default-content-security-policy",
                                              CONTENT_POLICY, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
    return view;
}

void run_in_page(WebKitWebView* view, const std::string& script) {
    // The length is passed explicitly, so the script need not end at a first null character.
    // Without a callback, its result and any script error are dropped.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace ondira
