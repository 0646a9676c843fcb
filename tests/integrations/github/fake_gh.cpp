#include "integrations/github/fake_gh.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tolvane::testing_gh {

// O_CLOEXEC: a script still open for writing in some concurrently spawned
// child would make exec of it fail with "Text file busy".
void write_file(const std::filesystem::path& path, const std::string& contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string());
    std::string_view rest = contents;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

std::string fixture(const std::string& name) { return test_common::read_fixture("gh/" + name); }

FakeGh::FakeGh() {
    std::filesystem::create_directory(dir_ / "calls");
    script_ = dir_ / "gh";
    write_file(script_, "#!/bin/sh\n"
                        "d='" + dir_.string() + "'\n"
                        "case \"$1\" in api) k=api ;; issue) k=\"$2\" ;; *) k=\"$1\" ;; esac\n"
                        // Calls are numbered by the first free slot: mkdir is atomic, so
                        // concurrent calls never share one and sequential calls keep
                        // their order, whatever the clock does.
                        "n=0\n"
                        "until mkdir \"$d/calls/$(printf %06d $n)\" 2>/dev/null; do\n"
                        "  n=$((n + 1)); [ $n -lt 100000 ] || exit 97\n"
                        "done\n"
                        "c=\"$d/calls/$(printf %06d $n)\"\n"
                        ": > \"$c/args\"\n"
                        "prev=\n"
                        "for a in \"$@\"; do\n"
                        "  printf '%s\\0' \"$a\" >> \"$c/args\"\n"
                        "  if [ \"$prev\" = --body-file ]; then\n"
                        "    cp \"$a\" \"$c/body\"; printf '%s' \"$a\" > \"$c/body_path\"; stat -c %a \"$a\" > \"$c/body_mode\"\n"
                        "  fi\n"
                        "  prev=\"$a\"\n"
                        "done\n"
                        "[ -f \"$d/$k.stdout\" ] && cat \"$d/$k.stdout\"\n"
                        "[ -f \"$d/$k.stderr\" ] && cat \"$d/$k.stderr\" >&2\n"
                        "exit $(cat \"$d/$k.status\" 2>/dev/null || echo 0)\n");
    ::chmod(script_.c_str(), 0700);
}

void FakeGh::respond(const std::string& command, const std::string& out, const std::string& err, int status) {
    write_file(dir_ / (command + ".stdout"), out);
    write_file(dir_ / (command + ".stderr"), err);
    write_file(dir_ / (command + ".status"), std::to_string(status) + "\n");
}

void FakeGh::replay(const std::string& command, const std::string& name) {
    write_file(dir_ / (command + ".stdout"), fixture(name + ".stdout"));
    write_file(dir_ / (command + ".stderr"), fixture(name + ".stderr"));
    write_file(dir_ / (command + ".status"), fixture(name + ".status"));
}

std::vector<FakeCall> FakeGh::calls() const {
    std::vector<std::filesystem::path> dirs;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls")) dirs.push_back(entry.path());
    std::sort(dirs.begin(), dirs.end());
    std::vector<FakeCall> calls;
    for (const auto& d : dirs) {
        FakeCall call;
        const std::string raw = read_file(d / "args");
        std::size_t start = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\0') {
                call.args.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        call.has_body = std::filesystem::exists(d / "body");
        if (call.has_body) {
            call.body = read_file(d / "body");
            call.body_path = read_file(d / "body_path");
            const std::string mode = read_file(d / "body_mode");
            call.body_mode = mode.substr(0, mode.find('\n'));
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace tolvane::testing_gh
