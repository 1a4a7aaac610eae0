/*
 * Checks that a device keeps one identity across starts, each start being played by a call of
 * load_or_create_device_id() on the same temporary home. A usable file decides the answer and
 * stays untouched, a blank or undecodable one is replaced, and without a folder nothing is kept.
 */
#include "store/device_id.h"

#include <regex>

#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using DeviceId = TempHome;

bool looks_like_uuid_v4(const std::string& id) {
    // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. regex_match covers the whole text, so a trailing line break fails.
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

TEST_F(DeviceId, FirstStartStoresAFreshUuidThatLaterStartsReuse) {
    std::string id = load_or_create_device_id();
    EXPECT_TRUE(looks_like_uuid_v4(id)) << id;
    EXPECT_EQ(file_bytes(app_data() / "device_id"), id);  // no line break
    EXPECT_EQ(load_or_create_device_id(), id);
    EXPECT_EQ(folder_names(app_data()), std::vector<std::string>{"device_id"});
}

TEST_F(DeviceId, StoredTextIsTrimmedButOtherwiseTakenAsItIs) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // In the second case the no-break space (C2 A0) is trimmed as well, while the spaces inside
    // the name stay.
    const std::vector<Case> cases = {
        {"5f0c1a6e-3b7d-4c8e-9a1f-2d3e4f5a6b7c\n", "5f0c1a6e-3b7d-4c8e-9a1f-2d3e4f5a6b7c"},
        {"\r\n  poste de l'\xC3\xA9quipe \xC2\xA0\n", "poste de l'\xC3\xA9quipe"},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        write_file(app_data() / "device_id", c.stored);
        EXPECT_EQ(load_or_create_device_id(), c.expected);
        EXPECT_EQ(file_bytes(app_data() / "device_id"), c.stored);  // never rewritten
    }
}

TEST_F(DeviceId, BlankOrUnreadableFileIsReplacedByAFreshUuid) {
    // Nothing at all, only white space, and bytes that are not UTF-8.
    for (std::string stored : {"", " \n\t", "\xFF\xFE"}) {
        write_file(app_data() / "device_id", stored);
        std::string id = load_or_create_device_id();
        EXPECT_TRUE(looks_like_uuid_v4(id)) << id;
        EXPECT_EQ(file_bytes(app_data() / "device_id"), id);
    }
}

TEST_F(DeviceId, WithoutAppDataFolderEachStartHasANewIdentity) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    std::string first = load_or_create_device_id();
    std::string second = load_or_create_device_id();
    EXPECT_TRUE(looks_like_uuid_v4(first));
    EXPECT_NE(first, second);
    EXPECT_EQ(folder_names(root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ondira
