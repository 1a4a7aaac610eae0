// What the window serves and says to the page, without a window: the
// embedded assets, paths that try to leave the page, the scripts that carry
// answers and events, and the local paths of a desktop drop.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/window/desktop_drop.h"
#include "shell/window/page_assets.h"
#include "shell/window/page_bridge.h"
#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;

TEST(PageAssets, EmbeddedIndexDecompressesAndTypesFollowNames) {
    auto index = load_page_asset(PageSource{}, "index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
    EXPECT_NE(index->bytes.find("<html"), std::string::npos);
    for (const EmbeddedAsset& asset : embedded_page_assets()) {
        auto loaded = load_page_asset(PageSource{}, asset.path);
        ASSERT_TRUE(loaded) << asset.path;
        EXPECT_EQ(loaded->bytes.size(), asset.original_size) << asset.path;
    }
    EXPECT_EQ(mime_type_of("assets/index-3f2a.js"), "text/javascript");
    EXPECT_EQ(mime_type_of("assets/index-3f2a.css"), "text/css");
    EXPECT_EQ(mime_type_of("favicon.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_of("blob"), "application/octet-stream");
    EXPECT_NE(std::string(page_bridge_script()).find("__ONDIRA__"), std::string::npos);
}

TEST(PageAssets, PathsOutsideThePageAreNotServed) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "page" / "assets");
    std::ofstream(dir.path() / "page" / "assets" / "a.js") << "ok";
    std::ofstream(dir.path() / "secret") << "no";
    const PageSource folder{dir.path() / "page"};
    EXPECT_EQ(load_page_asset(folder, "assets/a.js")->bytes, "ok");
    for (const char* bad :
         {"../secret", "assets/../../secret", "/etc/hostname", "", "assets//a.js", "./assets/a.js", "missing.js"}) {
        EXPECT_FALSE(load_page_asset(folder, bad)) << bad;
        EXPECT_FALSE(load_page_asset(PageSource{}, bad)) << bad;
    }
}

TEST(PageScripts, AnswersAndEventsAreAsciiJsonCalls) {
    // A peer's file name may hold anything: quotes, a script end tag, line
    // separators that older engines end a line at, invalid UTF-8.
    const std::string name = "a\"b</script>\u2028c\xff.txt";
    nlohmann::ordered_json payload;
    payload["name"] = name;
    const std::string event = event_script("transfer://incoming", payload);
    EXPECT_EQ(event.rfind("window.__ONDIRA_RECEIVE__ && window.__ONDIRA_RECEIVE__({", 0), 0u) << event;
    for (unsigned char c : event) EXPECT_LT(c, 0x80) << event;
    EXPECT_NE(event.find(R"("event":"transfer://incoming","payload":{"name":"a\"b</script>\u2028c\ufffd.txt"})"),
              std::string::npos)
        << event;

    EXPECT_NE(answer_script(7, nlohmann::ordered_json::array()).find(R"({"call":7,"ok":true,"value":[]})"),
              std::string::npos);
    EXPECT_NE(answer_script(8, fail("Fichier ou dossier introuvable"))
                  .find(R"({"call":8,"ok":false,"value":"Fichier ou dossier introuvable"})"),
              std::string::npos);
}

TEST(DesktopDrop, KeepsOnlyLocalFiles) {
    const char* uris[] = {"file:///home/me/a%20b.txt", "https://example.com/x", "file:///tmp/dir", "not a uri",
                          nullptr};
    EXPECT_EQ(local_paths_of(uris), (std::vector<std::string>{"/home/me/a b.txt", "/tmp/dir"}));
}

}  // namespace
}  // namespace ondira
