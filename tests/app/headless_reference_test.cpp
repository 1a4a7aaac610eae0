// The headless protocol's reference, docs/headless.md, against the command
// table it documents: a command added, or an argument, without its row in
// the reference fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/command_bridge.h"
#include "store/device_list.h"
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
}

}  // namespace
}  // namespace ondira
