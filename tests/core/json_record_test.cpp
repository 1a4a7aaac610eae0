// Records keep the order their keys are listed in, and an absent optional
// field is left out rather than written as null: what the stored files and
// the page's events depend on byte for byte.
#include "core/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ondira {
namespace {

TEST(JsonRecord, KeepsTheListedOrderAndLeavesAbsentFieldsOut) {
    const std::optional<std::string> absent;
    const std::optional<std::uint64_t> present = 7;
    EXPECT_EQ(json_record({{"zeta", 1}, {"alpha", "a"}, {"mid", true}}).dump(), R"({"zeta":1,"alpha":"a","mid":true})");
    EXPECT_EQ(json_record({{"id", "x"}, {"from", absent}, {"at", present}, {"last", 2.5}}).dump(),
              R"({"id":"x","at":7,"last":2.5})");
    EXPECT_EQ(json_record({{"only", absent}}).dump(), "{}");
}

}  // namespace
}  // namespace ondira
