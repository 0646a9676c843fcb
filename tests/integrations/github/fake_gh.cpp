/*
 * Builds the fake gh: FakeGh puts the child program under the name gh in its folder and stores
 * canned answers there as files, per command under answers/commands/<command> and as match rules
 * under answers/rules, numbered in the order they were made. Each answer i is the four files
 * i.out, i.err, i.ending and i.status. calls() reads back what each run left under calls/: its
 * NUL-separated arguments, an optional body with its path and mode, and the pids.
 */
#include "integrations/github/fake_gh.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>

#include "common/child.hpp"

namespace tolvane::testing_gh {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing before the check makes a failed final flush count as a failed write.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string fixture(const std::string& name) { return test_common::read_fixture("gh/" + name); }

FakeAnswer FakeAnswer::fixture(const std::string& name) {
    FakeAnswer answer;
    answer.out = testing_gh::fixture(name + ".stdout");
    answer.err = testing_gh::fixture(name + ".stderr");
    const std::string status = testing_gh::fixture(name + ".status");
    // from_chars leaves status unchanged when the file is missing or not a number.
    std::from_chars(status.data(), status.data() + status.size(), answer.status);
    return answer;
}

namespace {

void write_answers(const fs::path& folder, const std::vector<FakeAnswer>& answers) {
    // Clearing first means a shorter answer list leaves no stale answers from an earlier one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string key = std::to_string(i);
        const FakeAnswer& answer = answers[i];
        write_file(folder / (key + ".out"), answer.out);
        write_file(folder / (key + ".err"), answer.err);
        const char* ending = answer.ending == FakeAnswer::Ending::Hang                 ? "hang"
                             : answer.ending == FakeAnswer::Ending::HangWithGrandchild ? "hang-with-grandchild"
                                                                                       : "exit";
        write_file(folder / (key + ".ending"), ending);
        // The status goes last: the program counts answers by it.
        write_file(folder / (key + ".status"), std::to_string(answer.status));
    }
}

long long read_number(const fs::path& path) {
    const std::string text = read_file(path);
    long long value = 0;
    // A missing or non-numeric file gives 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

FakeGh::FakeGh() {
    fs::create_directory(dir_ / "calls");
    // Under this name the child program plays gh, with its folder as data.
    program_ = dir_ / ("gh" + test_common::child_program().extension().string());
    test_common::place_child_program(program_);
}

void FakeGh::respond(const std::string& command, const std::string& out, const std::string& err, int status) {
    respond(command, std::vector<FakeAnswer>{FakeAnswer{out, err, status}});
}

void FakeGh::replay(const std::string& command, const std::string& name) {
    respond(command, std::vector<FakeAnswer>{FakeAnswer::fixture(name)});
}

void FakeGh::respond(const std::string& command, const std::vector<FakeAnswer>& answers) {
    write_answers(dir_ / "answers" / "commands" / command, answers);
}

void FakeGh::respond_when(const std::vector<std::string>& texts, const std::vector<FakeAnswer>& answers) {
    // Each rule gets the next number from rules_.
    const std::string number = std::to_string(rules_++);
    const fs::path staging = dir_ / "answers" / ("staging-" + number);
    write_answers(staging, answers);
    std::string match;
    // Every text ends in a NUL: {"api", "repos"} becomes "api\0repos\0".
    for (const auto& text : texts) match += text + '\0';
    write_file(staging / "match", match);
    // Moved into place whole, so a running call never sees half a rule.
    fs::create_directories(dir_ / "answers" / "rules");
    // Padded to three digits so names sort in creation order: rule 7 becomes "007", rule 12 "012";
    // numbers past 999 get no padding.
    fs::rename(staging, dir_ / "answers" / "rules" / (std::string(3 - std::min<std::size_t>(3, number.size()), '0') + number));
}

std::vector<FakeCall> FakeGh::calls() const {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(dir_ / "calls")) dirs.push_back(entry.path());
    // Calls come back in the sorted order of their folder names.
    std::sort(dirs.begin(), dirs.end());
    std::vector<FakeCall> calls;
    for (const auto& d : dirs) {
        FakeCall call;
        const std::string raw = read_file(d / "args");
        std::size_t start = 0;
        // Each argument ends at a NUL: "a\0b\0" gives {"a", "b"}, and bytes after the last NUL are
        // dropped.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\0') {
                call.args.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        call.has_body = fs::exists(d / "body");
        // The body's path and mode are read only when a body file exists.
        if (call.has_body) {
            call.body = read_file(d / "body");
            call.body_path = read_file(d / "body_path");
            call.body_mode = read_file(d / "body_mode");
        }
        call.pid = read_number(d / "pid");
        // grandchild_pid is set only when the run recorded one.
        if (fs::exists(d / "grandchild_pid")) call.grandchild_pid = read_number(d / "grandchild_pid");
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace tolvane::testing_gh
