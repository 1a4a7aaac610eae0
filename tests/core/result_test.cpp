/*
 * Checks that a failure crosses TRY unchanged. Two small functions fail on demand, one returning a
 * value and one only a status, and a third chains them, so the code, errno and text can be
 * compared at the far end.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace ondira {
namespace {

Result<int> parse(bool good) {
    if (!good) return fail(ErrorCode::invalid_input, "pas un nombre");
    return 7;
}

Status check(bool good) {
    if (!good) return fail(ErrorCode::no_space, "plus de place", 28);
    return {};
}

// The first TRY unwraps the value and the second only checks; either one returns early with the
// failure, converted to this function's result type.
Result<std::string> both(bool parse_ok, bool check_ok) {
    int n = TRY(parse(parse_ok));
    TRY(check(check_ok));
    return std::to_string(n + 1);
}

TEST(Result, TryPassesOnTheFirstFailureWithItsCodeAndErrno) {
    struct Case {
        bool parse_ok, check_ok;
        ErrorCode code;
        int os_error;
        const char* text;
    };
    // In the second row both steps would fail, and the parse error must win because check is never
    // reached.
    const Case cases[] = {
        {false, true, ErrorCode::invalid_input, 0, "pas un nombre"},
        {false, false, ErrorCode::invalid_input, 0, "pas un nombre"},
        {true, false, ErrorCode::no_space, 28, "plus de place"},
    };
    for (const Case& c : cases) {
        auto r = both(c.parse_ok, c.check_ok);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error_code(), c.code);
        EXPECT_EQ(r.failure().os_error, c.os_error);
        EXPECT_EQ(r.error(), c.text);
    }
    auto r = both(true, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "8");
}

TEST(Result, AFailureMadeFromTextAloneHasNoCode) {
    Status s = fail("texte");
    EXPECT_EQ(s.error_code(), ErrorCode::unspecified);
    EXPECT_EQ(s.failure().os_error, 0);
}

}  // namespace
}  // namespace ondira
