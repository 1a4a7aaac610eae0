/*
 * Covers the settings record from its JSON text up to the saved file. The SettingsFormat tests
 * work on text and JSON values alone; the Settings tests use a temporary home. Two readers are
 * told apart throughout: load_settings returns what the file holds, or nothing when it is missing
 * or invalid, while get_settings always yields a usable record by filling in defaults and
 * replacing blank names. Saving updates the shared AppState as well as the file, and the state is
 * updated even where no file can be written.
 */
#include "store/settings.h"

#include "platform/environment.h"
#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using Settings = TempHome;

// The exact file for default_settings(). It also serves as a valid starting point for tests that
// then spoil or extend one member.
const std::string DEFAULT_FILE =
    "{\n"
    "  \"deviceName\": \"Mon-PC\",\n"
    "  \"receiveFolder\": \"\",\n"
    "  \"autoDiscovery\": true,\n"
    "  \"autoAccept\": false,\n"
    "  \"theme\": \"dark\",\n"
    "  \"limitSpeed\": false,\n"
    "  \"limitValue\": 250,\n"
    "  \"autoAcceptTrusted\": false\n"
    "}";

// Each field differs from its default, so a field that is not written or not read shows up in a
// comparison. The texts contain what JSON must escape: quotes, a backslash, a line break and a
// control character. The limit is the largest 32-bit value.
AppSettings sample() {
    AppSettings s;
    s.deviceName = "Bureau d'\xC3\x89lodie \"2\"";
    s.receiveFolder = "C:\\Re\xC3\xA7us\n\x01";
    s.autoDiscovery = false;
    s.autoAccept = true;
    s.theme = "light";
    s.limitSpeed = true;
    s.limitValue = 4294967295u;
    s.autoAcceptTrusted = true;
    return s;
}

const std::string SAMPLE_FILE =
    "{\n"
    "  \"deviceName\": \"Bureau d'\xC3\x89lodie \\\"2\\\"\",\n"
    "  \"receiveFolder\": \"C:\\\\Re\xC3\xA7us\\n\\u0001\",\n"
    "  \"autoDiscovery\": false,\n"
    "  \"autoAccept\": true,\n"
    "  \"theme\": \"light\",\n"
    "  \"limitSpeed\": true,\n"
    "  \"limitValue\": 4294967295,\n"
    "  \"autoAcceptTrusted\": true\n"
    "}";

TEST(SettingsFormat, WritesFieldOrderTwoSpacesRawUtf8NoFinalLineBreak) {
    EXPECT_EQ(serialize_settings(default_settings()), DEFAULT_FILE);
    EXPECT_EQ(serialize_settings(sample()), SAMPLE_FILE);
    // Reading the text back must give the same record, so the escapes are checked in both
    // directions.
    EXPECT_EQ(parse_settings_text(SAMPLE_FILE).value(), sample());
}

TEST(SettingsFormat, ReadsLenientFormStrictContent) {
    // Leaves out the braces, limitValue and autoAcceptTrusted, which the cases add as they need.
    const std::string body =
        "\"deviceName\": \"Salon\", \"receiveFolder\": \"/srv/in\", \"autoDiscovery\": false, "
        "\"autoAccept\": true, \"theme\": \"light\", \"limitSpeed\": true";
    // autoAcceptTrusted is not set here: a text without that key must still be read and leave the
    // field at its initial value.
    AppSettings salon;
    salon.deviceName = "Salon";
    salon.receiveFolder = "/srv/in";
    salon.autoDiscovery = false;
    salon.autoAccept = true;
    salon.theme = "light";
    salon.limitSpeed = true;
    salon.limitValue = 100;
    auto with_limit = [&](const std::string& v) { return "{" + body + ", \"limitValue\": " + v + "}"; };
    auto max = salon;
    max.limitValue = 4294967295u;
    auto zero = salon;
    zero.limitValue = 0;
    auto trusting = salon;
    trusting.autoAcceptTrusted = true;

    struct Case {
        const char* what;
        std::string text;
        std::optional<AppSettings> expected;
    };
    // Lenient about form: byte order marks at the very start, blank lines, any member order,
    // unknown keys, and an array of exactly seven values in field order. Strict about content:
    // limitValue must be written as a plain whole number, so 250.0 and 2e2 fail, and 4294967296 is
    // one too many for 32 bits. A key repeated at the top level fails even if unknown, but not
    // inside an unknown value. autoAcceptTrusted may be absent but not null, unlike the optional
    // fields of a history entry. In the last case, position 17 is the "a" of "Salon", and a lone
    // E9 byte there is not valid UTF-8.
    const std::vector<Case> cases = {
        {"plain", with_limit("100"), salon},
        {"marks and blank lines", "\xEF\xBB\xBF\xEF\xBB\xBF\n\n" + with_limit("100") + "\n\n", salon},
        {"any member order",
         "{\"limitValue\": 100, \"theme\": \"light\", \"limitSpeed\": true, \"autoAccept\": true, "
         "\"autoDiscovery\": false, \"receiveFolder\": \"/srv/in\", \"deviceName\": \"Salon\"}",
         salon},
        {"unknown key", "{\"extra\": [1, {\"x\": null}], " + body + ", \"limitValue\": 100}", salon},
        {"repeated key inside an unknown value", "{\"extra\": {\"x\": 1, \"x\": 2}, " + body + ", \"limitValue\": 100}",
         salon},
        {"array form", "[\"Salon\", \"/srv/in\", false, true, \"light\", true, 100]", salon},
        {"largest limit", with_limit("4294967295"), max},
        {"zero limit", with_limit("0"), zero},
        {"trusted devices accepted", "{" + body + ", \"limitValue\": 100, \"autoAcceptTrusted\": true}", trusting},
        {"trusted devices as text", "{" + body + ", \"limitValue\": 100, \"autoAcceptTrusted\": \"true\"}",
         std::nullopt},
        {"trusted devices null", "{" + body + ", \"limitValue\": 100, \"autoAcceptTrusted\": null}", std::nullopt},
        {"missing theme",
         "{\"deviceName\": \"Salon\", \"receiveFolder\": \"\", \"autoDiscovery\": true, "
         "\"autoAccept\": false, \"limitSpeed\": false, \"limitValue\": 1}",
         std::nullopt},
        {"repeated known key", "{" + body + ", \"theme\": \"dark\", \"limitValue\": 100}", std::nullopt},
        {"repeated unknown key", "{\"x\": 1, \"x\": 1, " + body + ", \"limitValue\": 100}", std::nullopt},
        {"fraction", with_limit("250.5"), std::nullopt},
        {"whole number written as fraction", with_limit("250.0"), std::nullopt},
        {"exponent", with_limit("2e2"), std::nullopt},
        {"negative", with_limit("-1"), std::nullopt},
        {"beyond 32 bits", with_limit("4294967296"), std::nullopt},
        {"beyond 64 bits", with_limit("18446744073709551616"), std::nullopt},
        {"limit as text", with_limit("\"100\""), std::nullopt},
        {"null limit", with_limit("null"), std::nullopt},
        {"boolean as text",
         "{" + std::string(body).replace(body.find("false"), 5, "\"false\"") + ", \"limitValue\": 100}", std::nullopt},
        {"short array", "[\"Salon\", \"/srv/in\", false, true, \"light\", true]", std::nullopt},
        {"long array", "[\"Salon\", \"/srv/in\", false, true, \"light\", true, 100, 1]", std::nullopt},
        {"text after the object", with_limit("100") + " x", std::nullopt},
        {"second value", with_limit("100") + "{}", std::nullopt},
        {"comment", "/* c */" + with_limit("100"), std::nullopt},
        {"mark after white space", " \xEF\xBB\xBF" + with_limit("100"), std::nullopt},
        {"empty", "", std::nullopt},
        {"only marks and space", "\xEF\xBB\xBF \n", std::nullopt},
        {"scalar", "\"Salon\"", std::nullopt},
        {"not UTF-8", with_limit("100").replace(17, 1, "\xE9"), std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_settings_text(c.text);
        if (c.expected) {
            // The parser's own message is shown on failure, and value() is not reached without a
            // record.
            ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error();
            EXPECT_EQ(parsed.value(), *c.expected) << c.what;
        } else {
            EXPECT_FALSE(parsed.ok()) << c.what;
        }
    }
}

// Each check starts from a valid record and spoils one member, so the message can only be about
// that member. The texts are compared exactly; changing the wording means changing it here.
TEST(SettingsFormat, ConversionErrorsSayWhatIsWrong) {
    using nlohmann::json;
    json good = json::parse(DEFAULT_FILE);
    EXPECT_TRUE(settings_from_json(good).ok());

    json no_theme = good;
    no_theme.erase("theme");
    EXPECT_EQ(settings_from_json(no_theme).error(), "missing key `theme`");

    json fraction = good;
    fraction["limitValue"] = 250.5;
    EXPECT_EQ(settings_from_json(fraction).error(), "`limitValue` must be a whole number from 0 to 4294967295");
    // A negative number gets the same message as a fraction, since both break the one rule about
    // the range.
    fraction["limitValue"] = -1;
    EXPECT_EQ(settings_from_json(fraction).error(), "`limitValue` must be a whole number from 0 to 4294967295");

    json wrong = good;
    wrong["autoAccept"] = "oui";
    EXPECT_EQ(settings_from_json(wrong).error(), "`autoAccept` must be true or false");
    wrong = good;
    // Null counts as a value of the wrong type, not as a missing key.
    wrong["deviceName"] = nullptr;
    EXPECT_EQ(settings_from_json(wrong).error(), "`deviceName` must be a text");
    EXPECT_FALSE(settings_from_json(json(42)).ok());

    // Records built in code carry signed integers.
    json built = {{"deviceName", "a"}, {"receiveFolder", ""}, {"autoDiscovery", true}, {"autoAccept", false},
                  {"theme", "dark"},   {"limitSpeed", false}, {"limitValue", 1000}};
    // This record has no autoAcceptTrusted either, so the key may be absent in converted JSON just
    // as in text.
    ASSERT_TRUE(settings_from_json(built).ok());
    EXPECT_EQ(settings_from_json(built)->limitValue, 1000u);
}

TEST_F(Settings, MissingOrInvalidFileGivesDefaultsWithTheReplacements) {
    // The name is the one the device announces, never the placeholder, so a
    // later save of this record keeps what peers already see.
    AppSettings expected = default_settings();
    expected.deviceName = "Poste-Test";
    expected.receiveFolder = (root() / "home" / "Downloads" / "Ondira").string();
    // A missing file is told apart from a stored one only by load_settings; get_settings hides the
    // difference.
    EXPECT_EQ(load_settings(), std::nullopt);
    EXPECT_EQ(get_settings(), expected);

    // Only the theme is missing. The members that are valid must not be used: the record is
    // rejected whole, so neither "Salon" nor "/srv" appears in the result.
    const std::string no_theme =
        "{\"deviceName\": \"Salon\", \"receiveFolder\": \"/srv\", \"autoDiscovery\": true, "
        "\"autoAccept\": true, \"limitSpeed\": false, \"limitValue\": 1}";
    write_file(app_data() / "settings.json", no_theme);
    EXPECT_EQ(load_settings(), std::nullopt);
    EXPECT_EQ(get_settings(), expected);
    EXPECT_EQ(file_bytes(app_data() / "settings.json"), no_theme);  // left as it is

    // FF can never occur in UTF-8, so the otherwise valid text after it does not count.
    write_file(app_data() / "settings.json", "\xFF" + DEFAULT_FILE);
    EXPECT_EQ(get_settings(), expected);
}

// A space with a tab counts as blank, and so does C2 A0, the UTF-8 form of the no-break space,
// which a test for ASCII white space alone would miss. Blankness only decides whether to replace:
// " Salon " comes back with its spaces.
TEST_F(Settings, BlankNamesAreReplacedNonBlankReturnedUntrimmed) {
    AppSettings stored = default_settings();
    stored.deviceName = " \t";
    stored.receiveFolder = "\xC2\xA0";
    write_file(app_data() / "settings.json", serialize_settings(stored));
    AppSettings got = get_settings();
    EXPECT_EQ(got.deviceName, "Poste-Test");
    EXPECT_EQ(got.receiveFolder, default_receive_folder().string());

    stored.deviceName = " Salon ";
    stored.receiveFolder = " /srv/in ";
    write_file(app_data() / "settings.json", serialize_settings(stored));
    EXPECT_EQ(get_settings(), stored);
}

// One save has to reach both places, the file and the values held in AppState. The folder listing
// shows that no temporary file stays behind.
TEST_F(Settings, SaveUpdatesStateAndWritesTheExactFile) {
    AppState state;
    save_settings(state, sample());
    EXPECT_EQ(file_bytes(app_data() / "settings.json"), SAMPLE_FILE);
    EXPECT_EQ(state.receive_folder->snapshot(), sample().receiveFolder);
    EXPECT_TRUE(state.auto_accept->snapshot());
    EXPECT_EQ(folder_names(app_data()), std::vector<std::string>{"settings.json"});

    // A blank folder is kept as given; only reading substitutes the default.
    AppSettings blank = default_settings();
    blank.receiveFolder = "  ";
    save_settings(state, blank);
    EXPECT_EQ(state.receive_folder->snapshot(), std::optional<std::string>("  "));
    EXPECT_FALSE(state.auto_accept->snapshot());
    // The file and the state both keep the two spaces. The default folder appears only in what
    // get_settings returns, so loading and saving again does not fix it in the file.
    EXPECT_EQ(load_settings()->receiveFolder, "  ");
    EXPECT_EQ(get_settings().receiveFolder, default_receive_folder().string());
}

TEST_F(Settings, UnknownKeyIsDroppedAtTheNextSave) {
    std::string with_extra = DEFAULT_FILE;
    // Position 1 is just after the opening brace, so the extra key becomes the first member and
    // the text stays valid.
    with_extra.insert(1, "\n  \"language\": \"fr\",");
    write_file(app_data() / "settings.json", with_extra);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded);
    AppState state;
    save_settings(state, *loaded);
    // The loaded record has no place for the unknown key, so saving it gives the default file
    // again, byte for byte.
    EXPECT_EQ(file_bytes(app_data() / "settings.json"), DEFAULT_FILE);
}

// Removes the variables from which the folder is found on each platform. Saving must then still
// update the state, and reading must still give a full record.
TEST_F(Settings, WithoutAppDataFolderNothingIsStored) {
#ifdef _WIN32
    testing::unset_variable("APPDATA");
    testing::unset_variable("USERPROFILE");
#else
    testing::unset_variable("XDG_CONFIG_HOME");
    testing::unset_variable("HOME");
#endif
    EXPECT_EQ(settings_path(), std::nullopt);
    AppState state;
    save_settings(state, sample());
    EXPECT_TRUE(state.auto_accept->snapshot());
    EXPECT_EQ(load_settings(), std::nullopt);
    // Without a home folder the default receive folder is relative to the current directory.
    EXPECT_EQ(get_settings().receiveFolder, (std::filesystem::path(".") / "Downloads" / "Ondira").string());
    // Neither saving nor reading may create a file or folder in the test's root.
    EXPECT_EQ(folder_names(root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ondira
