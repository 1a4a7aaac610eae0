/*
 * Probes the limits on a header's name and digest text with inputs on either side of each one. The
 * name test walks a table whose rows pair an input with the expected error, or nullptr for
 * acceptance. The digest test gives two accepted texts, then a list of malformed ones that must
 * share one error.
 */
#include <gtest/gtest.h>

#include <string>

#include "transfer/channel/header_limits.h"

namespace ondira {
namespace {

TEST(HeaderLimits, NamesBeyondTheBoundsAreRefused) {
    // Joins one-letter segments, so deep(3, "/") is "d/d/d". At 65 segments that is 129 bytes, too
    // short to trip the length limit first.
    auto deep = [](std::size_t segments, const char* sep) {
        std::string n;
        for (std::size_t i = 0; i < segments; ++i) n += std::string(i ? sep : "") + "d";
        return n;
    };
    struct Case {
        const char* what;
        std::string name;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"ordinary", "Photos/2024/a.jpg", nullptr},
        {"300 KB", std::string(300000, 'a'), NAME_TOO_LONG_ERROR},
        {"4096 bytes",
         [] {
             // Sixteen rounds of 255 + 1 bytes make exactly 4096, with no segment above 255.
             std::string n;
             for (int i = 0; i < 16; ++i) n += std::string(255, 's') + "/";
             return n;
         }(),
         nullptr},
        {"4097 bytes", std::string(4097, 'a'), NAME_TOO_LONG_ERROR},
        {"segment of 255 bytes", std::string(255, 's') + "/x", nullptr},
        {"segment of 256 bytes", "x/" + std::string(256, 's'), SEGMENT_TOO_LONG_ERROR},
        {"64 segments", deep(64, "/"), nullptr},
        {"65 segments", deep(65, "/"), NAME_TOO_DEEP_ERROR},
        {"65 segments with backslashes", deep(65, "\\"), NAME_TOO_DEEP_ERROR},
        {"empty segments do not count", "a" + std::string(2000, '/') + "b", nullptr},
    };
    for (const Case& c : cases) {
        Status got = check_header_name(c.name);
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_EQ(got.error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(got.ok()) << c.what << ": " << got.error();
        }
    }
}

TEST(HeaderLimits, OnlyAWholeLowerCaseDigestOrNoneIsTaken) {
    const std::string good(64, 'a');
    EXPECT_TRUE(check_header_digest("").ok());
    EXPECT_TRUE(check_header_digest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef").ok());
    // Several entries are exactly 64 characters long, so length alone cannot refuse them. The NUL
    // needs its explicit length of 1, or the literal would be empty.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), good.substr(0, 63) + "g",
          good.substr(0, 60) + "/../", std::string("\0", 1) + good.substr(1), std::string(16, 'a')}) {
        Status got = check_header_digest(bad);
        ASSERT_FALSE(got.ok()) << bad;
        EXPECT_EQ(got.error(), DIGEST_TEXT_ERROR);
    }
}

}  // namespace
}  // namespace ondira
