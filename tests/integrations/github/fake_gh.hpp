#pragma once
// A fake `gh` for the issues client's checks: a small shell script in a
// private temporary folder that records each call (arguments, a copy of the
// body file while it exists, the body file's path and mode), prints canned
// output per command and exits with a chosen status.
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/temp_folder.hpp"

namespace tolvane::testing_gh {

struct FakeCall {
    std::vector<std::string> args;
    bool has_body = false;
    std::string body;
    std::string body_path;
    std::string body_mode;
};

class FakeGh {
public:
    FakeGh();
    FakeGh(const FakeGh&) = delete;
    FakeGh& operator=(const FakeGh&) = delete;

    const std::filesystem::path& path() const { return script_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Canned answer for a command: "api" for `gh api`, else the issue
    // subcommand ("create", "edit", "comment", "view", "list"), else the
    // first argument.
    void respond(const std::string& command, const std::string& out, const std::string& err = "", int status = 0);
    // Replays tests/fixtures/gh/{fixture}.{stdout,stderr,status}.
    void replay(const std::string& command, const std::string& fixture);

    // The calls so far, oldest first.
    std::vector<FakeCall> calls() const;

private:
    test_common::TempFolder folder_{"tolvane-fake-gh-"};
    std::filesystem::path dir_ = folder_.path();
    std::filesystem::path script_;
};

using test_common::read_file;
void write_file(const std::filesystem::path& path, const std::string& contents);
std::string fixture(const std::string& name);

}  // namespace tolvane::testing_gh
