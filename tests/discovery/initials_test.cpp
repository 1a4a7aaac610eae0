#include "discovery/initials.h"

#include <gtest/gtest.h>

namespace ondira {
namespace {

TEST(Initials, DiscoveredDevices) {
    struct Case {
        const char* name;
        const char* initials;
    };
    const Case cases[] = {
        {"Bureau-Martin", "BM"},   {"salle_de_reunion", "SD"},  {"atelier", "A"},  {"---", "PC"},  {"", "PC"},
        {"  -_ ", "PC"},           {"  leading  spaces", "LS"}, {"a-b-c-d", "AB"}, {"x--y", "XY"}, {"straße", "S"},
        {"ßtudio nord", "SSN"},     // full case mapping: one character, two letters
        {"élodie-ümit", "ÉÜ"},      // two-byte characters stay whole
        {"日本 語", "日語"},        // no case: unchanged
        {"ǆungla", "Ǆ"},            // titlecase digraph upper-cases to the capital form
        {"ﬁchier partagé", "FIP"},  // ligature expands
        {"😀 smile", "😀S"},          // four-byte character
        {"poste.local", "P"},       // "." is not a separator
        {"tab\tname", "T"},         // neither is a tab
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_initials(c.name), c.initials);
    }
}

TEST(Initials, LocalDevice) {
    struct Case {
        const char* name;
        const char* initials;
    };
    const Case cases[] = {
        {"Bureau-Martin", "BU"}, {"x", "X"}, {"", ""}, {"ßa", "SSA"}, {"é", "É"}, {"a b", "A "}, {"日本語", "日本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local_initials(c.name), c.initials);
    }
}

TEST(Initials, InvalidUtf8IsRepairedBeforeCaseMapping) {
    // A lone continuation byte and a truncated sequence become U+FFFD.
    EXPECT_EQ(device_initials(std::string("\x80z y")), "\xEF\xBF\xBDY");
    EXPECT_EQ(local_initials(std::string("\xC3")), "\xEF\xBF\xBD");
    // An embedded NUL would end the text early for GLib; it is replaced too.
    EXPECT_EQ(upper_case(std::string("a\0b", 3)),
              "A\xEF\xBF\xBD"
              "B");
}

}  // namespace
}  // namespace ondira
