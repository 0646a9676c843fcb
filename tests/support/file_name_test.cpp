/*
 * Checks that is_plain_file_name accepts only a single path component that can be used as a file
 * name. It refuses empty and dot-only names, separators, colons, control characters including
 * U+0085, Windows device names in any case and with any extension, and names ending in a dot or a
 * blank.
 */
#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/file_name.hpp"

namespace tolvane::support {
namespace {

TEST(SupportFileName, OnlySinglePlainNamesPass) {
    struct Case {
        std::string name;
        bool plain;
    };
    // A device name counts only when it is the whole part before the first dot, once trailing
    // blanks are dropped. So "con1", "xcon", "a.con" and "lpt10" pass, while "nul .txt" and
    // "aux.tar.gz" fail.
    const Case cases[] = {
        {"123456789", true},   {"a.png", true},        {".hidden", true},  {"é 名", true},
        {"con1", true},        {"com0", true},         {"lpt10", true},    {"xcon", true},
        {"com1x.txt", true},   {"a.con", true},        {"nul_", true},     {" .x", true},
        {"", false},           {".", false},           {"..", false},      {"a/b", false},
        {"a\\b", false},       {"c:x", false},         {std::string("a\0", 2), false},
        {"tab\there", false},  {"del\x7f", false},     {"c1\xc2\x85", false},
        // Windows devices, whatever the case or extension.
        {"CON", false},        {"con", false},         {"Prn.txt", false}, {"aux.tar.gz", false},
        {"nul", false},        {"NUL.", false},        {"nul .txt", false}, {"COM1", false},
        {"com9.log", false},   {"LPT1", false},        {"lpt9.x", false},
        // A final dot or blank, which Windows drops.
        {"a.", false},         {"name ", false},       {"...", false},     {"a. ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_plain_file_name(c.name), c.plain) << debug_quote(c.name);
    }
}

}  // namespace
}  // namespace tolvane::support
