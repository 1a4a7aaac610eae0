// The two settings commands through the real command table, as the page uses
// them: it reads the whole record, changes one field and saves it whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/command_bridge.h"
#include "support/files.h"
#include "support/scoped_home.h"
#include "transfer/send/speed_limit.h"

namespace ondira {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class SettingsCommands : public ::testing::Test {
protected:
    // The limiter is reached through a function and outlives the fixture, so a limit left set
    // would carry over to later tests in the same process.
    void TearDown() override { send_rate_limiter().set_limit(std::nullopt); }

    ordered_json call(const std::string& name, const json& args = json::object()) {
        std::optional<CommandResult> out;
        dispatch(table_, AppHandle{}, name, args, [&](CommandResult r) { out = std::move(r); });
        EXPECT_TRUE(out && out->ok()) << name;
        return out && out->ok() ? out->value() : ordered_json();
    }

    // Reads the file itself, not the command's reply, to show what was really stored. A file that
    // cannot be opened gives an empty text, which json::parse rejects.
    std::string stored() const {
        std::ifstream in(dir_.path() / "config" / "Ondira" / "settings.json");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    testing::TempDir dir_{"ondira-settings-commands"};
    testing::ScopedHome home_{dir_.path(), "Poste-Salon"};
    CommandTable table_ = build_command_table();
};

TEST_F(SettingsCommands, AThemeChangeOnAFreshInstallSavesTheAnnouncedName) {
    ordered_json settings = call("get_settings");
    EXPECT_EQ(settings["deviceName"], "Poste-Salon");
    settings["theme"] = "light";
    call("save_settings", {{"settings", settings}});

    // The name was never edited; it reaches the file because the page sends back the whole record
    // it read.
    json file = json::parse(stored());
    EXPECT_EQ(file["deviceName"], "Poste-Salon");
    EXPECT_EQ(file["theme"], "light");
    EXPECT_EQ(call("get_settings"), settings);
}

TEST_F(SettingsCommands, ASavedLimitReachesTheSenders) {
    ordered_json settings = call("get_settings");
    settings["limitSpeed"] = true;
    settings["limitValue"] = 40;
    call("save_settings", {{"settings", settings}});
    // The setting counts in millions of bits: 40 becomes 40 × 1,000,000 = 40000000 bits.
    EXPECT_EQ(send_rate_limiter().limit_bits(), std::optional<std::uint64_t>(40000000));

    // limitValue stays at 40, so the switch alone must lift the limit.
    settings["limitSpeed"] = false;
    call("save_settings", {{"settings", settings}});
    EXPECT_EQ(send_rate_limiter().limit_bits(), std::nullopt);
}

}  // namespace
}  // namespace ondira
