// What a second start may ask of the open window: to come forward, with at
// most a launcher's startup id, a short run of visible ASCII.
#include "shell/window/presence.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ondira {
namespace {

TEST(PresenceRequest, OnlyAPresentLineWithAPlainStartupIdIsTaken) {
    const std::string longest(200, 'a');
    const struct {
        std::string request;
        std::optional<std::string> id;
    } rows[] = {
        {"present\n", ""},
        {"present launcher-12-host-ondira-0_TIME3456\n", "launcher-12-host-ondira-0_TIME3456"},
        {"present " + longest + "\n", longest},
        {"present " + longest + "a\n", std::nullopt},
        {"present \n", std::nullopt},
        {"present two words\n", std::nullopt},
        {"present \x1b]0;title\x07\n", std::nullopt},
        {"present caf\xc3\xa9\n", std::nullopt},
        {"present", std::nullopt},
        {"presentation\n", std::nullopt},
        {"bonjour\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(startup_id_of_request(row.request), row.id);
    }
}

}  // namespace
}  // namespace ondira
