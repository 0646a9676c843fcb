/*
 * Checks config_home_from_env, which picks the configuration folder from an XDG value and a home
 * value passed as arguments, so no environment is touched.
 */
#include <gtest/gtest.h>

#include "platform/known_folders.hpp"

namespace tolvane::platform {
namespace {

// The rule used off Windows only; Windows asks the system for the folder.
#ifndef _WIN32
TEST(PlatformKnownFolders, ConfigHomeFollowsTheXdgRules) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    // The XDG value counts only when it is non-empty and absolute; otherwise home plus .config is
    // used, and with no non-empty home the result is nullopt.
    const Case cases[] = {
        {"xdg wins", "/x/config", "/home/u", std::filesystem::path("/x/config")},
        {"home fallback", nullptr, "/home/u", std::filesystem::path("/home/u/.config")},
        {"empty xdg ignored", "", "/home/u", std::filesystem::path("/home/u/.config")},
        {"relative xdg ignored", "rel/config", "/home/u", std::filesystem::path("/home/u/.config")},
        {"nothing set", nullptr, nullptr, std::nullopt},
        {"empty home", nullptr, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config_home_from_env(c.xdg, c.home), c.expected) << c.name;
    }
}
#endif

}  // namespace
}  // namespace tolvane::platform
