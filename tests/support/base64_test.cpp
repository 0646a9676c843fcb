/*
 * Checks that decode_base64 accepts only the strict padded form of the standard alphabet, in
 * groups of four characters. Line feeds are the only characters it skips. Any other fault is
 * reported with the byte and its offset in the raw input.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::support {
namespace {

TEST(Base64, DecodesPaddedTextAndSkipsLineFeeds) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Line feeds may fall anywhere, even between the two padding signs. As a worked case, "+/+/"
    // is 62, 63, 62, 63, which gives the bits 111110 111111 111110 111111, or the bytes 0xFB 0xFF
    // 0xBF.
    const Case cases[] = {
        {"", ""},
        {"\n", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9v\nYmFy\n", "foobar"},
        {"Zm\n9v\n\nYg=\n=", "foob"},
        {"iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAA=", std::string("\0\0", 2)},
    };
    for (const Case& c : cases) {
        const auto got = decode_base64(c.text);
        ASSERT_TRUE(got) << '"' << c.text << "\": " << got.error();
        EXPECT_EQ(*got, c.bytes) << c.text;
    }
}

TEST(Base64, RefusesAnythingButTheStrictForm) {
    struct Case {
        const char* what;
        const char* text;
        const char* error_part;
    };
    // Offsets count raw input bytes. The unused-bits rule works like this: in "Zh==", Z=25
    // (011001) and h=33 (100001). One byte uses 8 of those 12 bits, which gives 0x66, and the
    // leftover bits 0001 are not zero, so the input is refused.
    const Case cases[] = {
        {"carriage return", "Zm9v\r\nYmFy", "invalid byte 0x0d at offset 4"},
        {"blank", "Zm9v YmFy", "invalid byte 0x20 at offset 4"},
        {"url-safe alphabet", "Zm9-", "invalid '-' at offset 3"},
        {"no padding", "Zg", "missing padding"},
        {"short padding", "Zg=", "missing padding"},
        {"three characters", "Zm9", "missing padding"},
        {"padding too early", "Z===", "misplaced padding at offset 1"},
        {"only padding", "====", "misplaced padding at offset 0"},
        {"data after padding in a group", "Zg=a", "'a' after the padding at offset 3"},
        {"group after a padded group", "Zg==Zm9v", "'Z' after the padding at offset 4"},
        {"non-zero unused bits, one byte", "Zh==", "non-zero unused bits"},
        {"non-zero unused bits, two bytes", "Zm9=", "non-zero unused bits"},
    };
    for (const Case& c : cases) {
        const auto got = decode_base64(c.text);
        ASSERT_FALSE(got) << c.what;
        EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.what << ": " << got.error();
    }
    // The length is given as 8, so the NUL lies inside the input instead of ending a C string
    // early.
    const auto nul = decode_base64(std::string_view("Zm9v\0AAA", 8));
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().find("invalid byte 0x00 at offset 4"), std::string::npos) << nul.error();
}

}  // namespace
}  // namespace tolvane::support
