#pragma once
// A fake `gh` for the checks: the checks' child program, copied into a
// private temporary folder as gh (gh.exe on Windows). Each call is recorded
// (arguments, a copy of the body file while it exists, the body file's path
// and permission bits, process ids) and answered with canned standard
// output, standard error and exit status.
//
// Answers are chosen per call: first by the rules of respond_when, in the
// order they were added, then by the command (respond, replay); a call with
// no answer prints nothing and succeeds. Several answers for one rule or
// command are given in turn, the last one repeating.
#include <filesystem>
#include <optional>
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
    // Octal permission bits of the body file ("600"); meaningful on POSIX only.
    std::string body_mode;
    long long pid = 0;
    // The process a HangWithGrandchild answer started.
    std::optional<long long> grandchild_pid;
};

struct FakeAnswer {
    enum class Ending {
        Exit,
        // Prints its output, then never ends (for time limits).
        Hang,
        // As Hang, and first starts a grandchild that never ends either and
        // keeps gh's stdout and stderr open.
        HangWithGrandchild,
    };
    std::string out;
    std::string err;
    int status = 0;
    Ending ending = Ending::Exit;

    // tests/fixtures/gh/{name}.{stdout,stderr,status}.
    static FakeAnswer fixture(const std::string& name);
    static FakeAnswer hang(Ending ending = Ending::Hang) { return FakeAnswer{"", "", 0, ending}; }
};

class FakeGh {
public:
    FakeGh();
    FakeGh(const FakeGh&) = delete;
    FakeGh& operator=(const FakeGh&) = delete;

    const std::filesystem::path& path() const { return program_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Canned answer for a command: "api" for `gh api`, else the issue
    // subcommand ("create", "edit", "comment", "view", "list"), else the
    // first argument. Replaces the command's earlier answers.
    void respond(const std::string& command, const std::string& out, const std::string& err = "", int status = 0);
    // Replays tests/fixtures/gh/{fixture}.{stdout,stderr,status}.
    void replay(const std::string& command, const std::string& fixture);
    // Answers for a command, given to its successive calls in turn.
    void respond(const std::string& command, const std::vector<FakeAnswer>& answers);
    // Answers for the calls whose arguments include every one of `texts`
    // (each equal to a whole argument), given in turn; checked before the
    // per-command answers, rules in the order added.
    void respond_when(const std::vector<std::string>& texts, const std::vector<FakeAnswer>& answers);

    // The calls so far, oldest first.
    std::vector<FakeCall> calls() const;

private:
    test_common::TempFolder folder_{"tolvane-fake-gh-"};
    std::filesystem::path dir_ = folder_.path();
    std::filesystem::path program_;
    int rules_ = 0;
};

using test_common::read_file;
void write_file(const std::filesystem::path& path, const std::string& contents);
std::string fixture(const std::string& name);

}  // namespace tolvane::testing_gh
