// The names a Windows receiver cannot write, checked on every system; the
// refusal itself on Windows alone.
#include <gtest/gtest.h>

#include <string>

#include "transfer/receive/destination.h"

namespace ondira {
namespace {

// Each row hands windows_refuses_segment one path segment, with no separator in it, and states the
// answer expected of it. Whole names with several segments are left to the next test.
TEST(WindowsNames, DevicesTrailingDotsAndForbiddenCharactersAreRefused) {
    struct Case {
        std::string segment;
        bool refused;
    };
    // Refused rows sit beside near misses that fix the edges of the rule. A device name counts in
    // either case and with an extension, so "nul.tar.gz" is refused while "nul-file" passes. COM
    // and LPT need exactly one digit: "COM1" is refused, "COM10" and "LPT" are not, and a
    // superscript two counts as a digit.
    const Case cases[] = {
        {"CON", true},
        {"con", true},
        {"Con.txt", true},
        {"nul.tar.gz", true},
        {"aux .txt", true},
        {"PRN", true},
        {"COM1", true},
        {"com9.log", true},
        {"LPT1", true},
        {"lpt5.doc", true},
        {"COM\u00b2", true},
        {"a.", true},
        {"a ", true},
        {"...", true},
        {"a<b", true},
        {"a>b", true},
        {"a:b", true},
        {"say \"hi\"", true},
        {"a|b", true},
        {"why?", true},
        {"*.txt", true},
        {"tab\there", true},
        {"line\x1f", true},
        {"CONSOLE", false},
        {"icon", false},
        {"COM10", false},
        {"LPT", false},
        {"COMA", false},
        {"con_", false},
        {"xcon.txt", false},
        {"nul-file", false},
        {".bashrc", false},
        {" leading space", false},
        {"résumé €.txt", false},
        {"a.b.c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_refuses_segment(c.segment), c.refused) << c.segment;
}

// Windows' rules hold on a Windows receiver only, and only for what lands:
// a dropped drive ("C:") refuses nothing.
TEST(WindowsNames, RefusedOnlyWhereTheReceiverIsWindows) {
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    // The bad segment comes first, in the middle or last, so a check of the final component alone
    // would miss "aux/readme" and "a/b./c".
    for (const char* name : {"docs/CON.txt", "aux/readme", "a/b./c", "notes draft?.txt/x", "tab\tname"}) {
        Status got = check_received_name(name);
        EXPECT_EQ(got.ok(), !windows) << name;
        if (!got.ok()) {
            EXPECT_EQ(got.error_code(), ErrorCode::name_refused) << name;
        }
    }
    // These must pass on both systems, though "a:b" and "..." are refused as single segments
    // above.
    for (const char* name : {"C:\\Windows\\x.dll", "C:x.dll", "../a/./b.txt", "Photos/2024/a.jpg", "stream.txt:x/ok"})
        EXPECT_TRUE(check_received_name(name).ok()) << name;
}

}  // namespace
}  // namespace ondira
