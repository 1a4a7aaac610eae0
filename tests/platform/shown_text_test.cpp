// The JSON lines a controller or a terminal reads: hidden characters of
// peers' texts travel escaped, and read back as the very same strings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/shown_text.h"

namespace ondira {
namespace {

TEST(HiddenInJson, EscapesC1AndDirectionControlsWithoutChangingTheStrings) {
    struct Case {
        const char* what;
        std::string text;
        std::string escaped;  // as it appears inside the quotes
    };
    const Case cases[] = {
        {"plain and accents", "Bureau é", "Bureau é"},
        {"C1 CSI",
         "a\xC2\x9B"
         "2J",
         "a\\u009b2J"},
        {"next line",
         "a\xC2\x85"
         "b",
         "a\\u0085b"},
        {"right-to-left override", "photo\xE2\x80\xAEgpj.exe", "photo\\u202egpj.exe"},
        {"isolate",
         "a\xE2\x81\xA6"
         "b",
         "a\\u2066b"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\\u2028b"},
        {"DEL", "a\x7F", "a\\u007f"},
        {"tag character, outside the first plane", "a\xF3\xA0\x80\x81", "a\\udb40\\udc01"},
        {"escape, already the serializer's", "a\x1b]52", "a\\u001b]52"},
    };
    for (const Case& c : cases) {
        const nlohmann::json value = {{"name", c.text}};
        const std::string line = escape_hidden_in_json(value.dump());
        EXPECT_EQ(line, "{\"name\":\"" + c.escaped + "\"}") << c.what;
        EXPECT_EQ(nlohmann::json::parse(line)["name"], c.text) << c.what;
    }
}

}  // namespace
}  // namespace ondira
