// The fake `gh`. Its folder (the one it was copied into) holds:
//   calls/NNNNNN/          one per call, numbered in call order: args (each
//                          followed by a NUL), pid, and for --body-file a copy
//                          of the body with its path and permission bits;
//                          grandchild_pid when the answer started one
//   answers/rules/NNN/     answers chosen by arguments: match holds texts
//                          (each followed by a NUL) that must all equal one of
//                          the arguments; tried in the order added
//   answers/commands/KEY/  the answers when no rule matched: KEY is "api" for
//                          `gh api`, the subcommand for `gh issue`, else the
//                          first argument
// An answer folder holds K.out, K.err, K.status and K.ending ("exit", "hang"
// or "hang-with-grandchild") for K = 0, 1, ...; the n-th call it serves gets
// answer n, the last one repeating. A call with no answer prints nothing and
// succeeds.
#include <algorithm>
#include <charconv>
#include <system_error>

#include "child.hpp"

namespace tolvane::test_child {
namespace {

namespace fs = std::filesystem;

// The first free number under `dir`: creating a folder is atomic on every
// platform, so concurrent calls never share a number and sequential calls
// keep their order.
std::size_t claim(const fs::path& dir, std::string& name) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (std::size_t n = 0;; ++n) {
        std::string text = std::to_string(n);
        name = std::string(text.size() < 6 ? 6 - text.size() : 0, '0') + text;
        if (fs::create_directory(dir / name, ec)) return n;
        if (ec) return n;  // nowhere to record: go on with this number
    }
}

std::vector<std::string> split_nul(const std::string& raw) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            parts.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string command_key(const std::vector<std::string>& args) {
    if (args.empty()) return "";
    if (args[0] == "api") return "api";
    if (args[0] == "issue" && args.size() > 1) return args[1];
    return args[0];
}

std::string permission_bits(const fs::path& path) {
    std::error_code ec;
    const auto bits = static_cast<unsigned>(fs::status(path, ec).permissions() & fs::perms::mask);
    char text[8];
    const auto end = std::to_chars(text, text + sizeof text, bits, 8).ptr;
    return std::string(text, end);
}

void record(const fs::path& call, const std::vector<std::string>& args) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        joined += args[i];
        joined.push_back('\0');
        if (i > 0 && args[i - 1] == "--body-file") {
            const fs::path body = path_from_utf8(args[i]);
            std::error_code ec;
            fs::copy_file(body, call / "body", fs::copy_options::overwrite_existing, ec);
            write_whole(call / "body_path", args[i]);
            write_whole(call / "body_mode", permission_bits(body));
        }
    }
    write_whole(call / "pid", std::to_string(own_pid()));
    // Written last: a reader that finds args finds the whole call.
    write_whole(call / "args", joined);
}

fs::path answer_folder(const fs::path& answers, const std::vector<std::string>& args) {
    std::error_code ec;
    std::vector<fs::path> rules;
    for (fs::directory_iterator it(answers / "rules", ec), end; !ec && it != end; it.increment(ec)) {
        rules.push_back(it->path());
    }
    std::sort(rules.begin(), rules.end());
    for (const auto& rule : rules) {
        const auto texts = split_nul(read_whole(rule / "match"));
        const bool all = std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
            return std::find(args.begin(), args.end(), text) != args.end();
        });
        if (all) return rule;
    }
    return answers / "commands" / command_key(args);
}

}  // namespace

int run_fake_gh(const std::vector<std::string>& args) {
    const fs::path home = own_path().parent_path();
    std::string call_name;
    claim(home / "calls", call_name);
    const fs::path call = home / "calls" / call_name;
    record(call, args);

    const fs::path folder = answer_folder(home / "answers", args);
    std::size_t count = 0;
    while (fs::exists(folder / (std::to_string(count) + ".status"))) ++count;
    if (count == 0) return 0;
    std::string ignored;
    const std::size_t turn = std::min(claim(folder / "turns", ignored), count - 1);
    const std::string key = std::to_string(turn);

    write_bytes(stdout, read_whole(folder / (key + ".out")));
    write_bytes(stderr, read_whole(folder / (key + ".err")));
    const std::string ending = read_whole(folder / (key + ".ending"));
    if (ending == "hang-with-grandchild") {
        write_whole(call / "grandchild_pid", std::to_string(start_grandchild()));
    }
    if (ending.starts_with("hang")) hang_forever();

    const std::string status = read_whole(folder / (key + ".status"));
    const auto begin = status.find_first_not_of(" \t\r\n");
    int code = 0;
    if (begin != std::string::npos) std::from_chars(status.data() + begin, status.data() + status.size(), code);
    return code;
}

}  // namespace tolvane::test_child
