// The headless protocol's reference, docs/headless.md, against what it
// documents: a command or an argument added to the command table, an event,
// a status or a failure reason without its row in the reference fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/command_bridge.h"
#include "core/device_registry.h"
#include "core/result.h"
#include "transfer/progress/progress.h"

namespace ondira {
namespace {

std::string reference() {
    std::ifstream in(std::string(ONDIRA_SOURCE_DIR) + "/docs/headless.md", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table row that starts with the command's name.
std::string row_of(const std::string& doc, const std::string& name) {
    const std::size_t at = doc.find("\n| `" + name + "` |");
    if (at == std::string::npos) return {};
    return doc.substr(at + 1, doc.find('\n', at + 1) - at - 1);
}

TEST(HeadlessReference, EveryCommandHasItsRowWithEachArgument) {
    const std::string doc = reference();
    ASSERT_FALSE(doc.empty()) << "docs/headless.md is missing";
    const CommandTable table = build_command_table();
    ASSERT_FALSE(table.names().empty());
    for (const std::string& name : table.names()) {
        const std::string row = row_of(doc, name);
        EXPECT_FALSE(row.empty()) << name << " has no row in the command table of docs/headless.md";
        for (const ArgSpec& arg : table.find(name)->args)
            EXPECT_NE(row.find("`" + arg.key + "`"), std::string::npos) << name << " without " << arg.key;
    }
    for (const std::string event : {EVENT_PROGRESS, EVENT_INCOMING, DEVICE_CHANGED_EVENT})
        EXPECT_FALSE(row_of(doc, event).empty()) << event;
    for (const std::string status : {STATUS_TRANSFERRING, STATUS_COMPLETED, STATUS_FAILED})
        EXPECT_FALSE(row_of(doc, status).empty()) << status;
    for (const std::string phase : {PHASE_HASHING, PHASE_WAITING}) EXPECT_FALSE(row_of(doc, phase).empty()) << phase;
    // Every failure reason a progress event can carry.
    for (int code = 0; code <= static_cast<int>(ErrorCode::invalid_input); ++code) {
        const std::string reason = reason_name(static_cast<ErrorCode>(code));
        EXPECT_FALSE(row_of(doc, reason).empty()) << reason;
    }
}

}  // namespace
}  // namespace ondira
