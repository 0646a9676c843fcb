#include "common/child.hpp"

#include <stdexcept>
#include <system_error>

namespace tolvane::test_common {

std::filesystem::path child_program() { return std::filesystem::path(TOLVANE_TEST_CHILD); }

void place_child_program(const std::filesystem::path& target) {
    // A link opens no file for writing: a copy still open in this process
    // while another thread starts a program could not be run ("text file
    // busy") for as long as that program lives.
    std::error_code ec;
    std::filesystem::create_hard_link(child_program(), target, ec);
    if (!ec) return;
    std::filesystem::copy_file(child_program(), target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("cannot place the child program at " + target.string() + ": " + ec.message());
}

std::expected<platform::ProcessOutput, std::string> run_child(const std::vector<std::string>& args,
                                                              std::optional<std::chrono::milliseconds> limit) {
    return platform::run_process(child_program(), args, limit);
}

bool process_gone(long long pid) {
    const auto r = run_child({"gone", std::to_string(pid)});
    return r && r->exit_code == 0;
}

}  // namespace tolvane::test_common
