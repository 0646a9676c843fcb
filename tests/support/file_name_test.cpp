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
    const Case cases[] = {
        {"123456789", true},   {"a.png", true},        {"...", true},      {"é 名", true},
        {"", false},           {".", false},           {"..", false},      {"a/b", false},
        {"a\\b", false},       {"c:x", false},         {std::string("a\0", 2), false},
        {"tab\there", false},  {"del\x7f", false},     {"c1\xc2\x85", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_plain_file_name(c.name), c.plain) << debug_quote(c.name);
    }
}

}  // namespace
}  // namespace tolvane::support
