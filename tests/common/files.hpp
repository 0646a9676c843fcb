#pragma once
// Whole files for checks: read binary-safe (empty when the file is missing),
// and the fixtures under tests/fixtures by their relative name.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvane::test_common {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "shopify/orders_page1.json" names tests/fixtures/shopify/orders_page1.json.
inline std::string read_fixture(const std::string& relative) {
    return read_file(std::filesystem::path(TOLVANE_TEST_FIXTURES) / relative);
}

}  // namespace tolvane::test_common
