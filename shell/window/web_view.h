// The web view that hosts the page. It shows the page from the app's own URI
// scheme and goes nowhere else: other schemes and origins, new windows and
// downloads are refused, and the content policy lets the page load nothing
// from disk or the network.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/window/page_assets.h"

namespace ondira {

inline constexpr const char* PAGE_SCHEME = "ondira";
inline constexpr const char* PAGE_ORIGIN = "ondira://app/";
inline constexpr const char* PAGE_URL = "ondira://app/index.html";

// Main thread. The bridge script is added to every page before its scripts;
// messages from it arrive on the "ondira" script message handler.
WebKitWebView* create_web_view(const PageSource& page);

// True for the page's own addresses (ondira://app/...).
bool is_page_address(const std::string& uri);

// Runs a script in the page without waiting for it. Main thread.
void run_in_page(WebKitWebView* view, const std::string& script);

}  // namespace ondira
