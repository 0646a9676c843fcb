/*
 * Drives the gh command-line program for issue work on one owner/repo and turns its output into
 * results or GhError values. Each operation builds an argument list and goes through run_gh, which
 * launches gh under the client's time limit and classifies a failing exit with check_gh_output.
 * Operations that send text go through run_gh_with_body, which first writes the text to a
 * temporary file of its own and appends that file's path as the last argument. Standard output is
 * decoded leniently as UTF-8, then read as an issue URL, a number or JSON. probe_gh_executable and
 * find_gh_executable choose the program the client runs.
 */
#include "integrations/github/gh_issues.hpp"

#include <charconv>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/temp_file.hpp"
#include "support/debug.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace tolvane::integrations::github {
namespace {

using support::Json;

// The body travels in a file of its own per call, so concurrent calls (here
// or in another process) never hand gh each other's text.
struct BodyFile {
    // Start of the temporary file's name; comments add the issue number to it.
    std::string_view prefix;
    // Used as a runtime format string, so it must contain exactly one {} for the cause.
    std::string_view failure;  // error text template, the cause in {}
    std::string_view contents;
};

// Both failure paths become Transport errors: an unknown temporary folder (the error code's
// message) and a file that cannot be created (TempFile's error text).
std::expected<platform::TempFile, GhError> write_body_file(const BodyFile& body) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(GhError::Transport(fmt::format(fmt::runtime(body.failure), ec.message())));
    auto file = platform::TempFile::create(dir, body.prefix, ".txt", body.contents);
    if (!file) return std::unexpected(GhError::Transport(fmt::format(fmt::runtime(body.failure), file.error())));
    return std::move(*file);
}

// Failures are checked in order: gh could not be started, gh ran past the limit, then a failing
// exit that check_gh_output classifies. A timeout is reported before exit status is looked at. The
// seconds are truncated, so a limit of 90500 ms prints "gh timed out after 90 s".
std::expected<platform::ProcessOutput, GhError> run_gh(const GhIssuesClient& client,
                                                        const std::vector<std::string>& args) {
    auto output = platform::run_process(client.gh, args, client.time_limit);
    if (!output) return std::unexpected(GhError::Transport("gh exec failed: " + output.error()));
    if (output->timed_out) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(client.time_limit).count();
        return std::unexpected(GhError::Transport(fmt::format("gh timed out after {} s", seconds)));
    }
    if (auto checked = check_gh_output(*output); !checked) return std::unexpected(checked.error());
    return std::move(*output);
}

// Takes the arguments by value because the file path is appended to them, so each caller's list
// must end with the flag that takes the file, such as "--body-file".
std::expected<platform::ProcessOutput, GhError> run_gh_with_body(const GhIssuesClient& client,
                                                                  std::vector<std::string> args,
                                                                  const BodyFile& body) {
    auto file = write_body_file(body);
    if (!file) return std::unexpected(file.error());
    // Arguments travel as UTF-8; a narrow path() string need not be that on Windows.
    const std::u8string path = file->path().u8string();
    args.emplace_back(path.begin(), path.end());
    return run_gh(client, args);  // the file goes when `file` does, on every path
}

// Reads a whole decimal u64; the reasons are those of the usual integer readers.
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    // Examples: "" gives the empty-string reason, "12a", "-1" and "+1" give "invalid digit found
    // in string", and "99999999999999999999" (above 18446744073709551615) gives "number too large
    // to fit in target type".
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars stops at the first non-digit even on overflow.
        if (end == text.data() + text.size()) {
            return std::unexpected(std::string("number too large to fit in target type"));
        }
        return std::unexpected(std::string("invalid digit found in string"));
    }
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(std::string("invalid digit found in string"));
    }
    return value;
}

std::string decoded_trimmed(std::string_view bytes) {
    // Invalid UTF-8 is replaced rather than rejected, and trimming removes the newline at the end
    // of gh's output before it is parsed.
    return std::string(support::trim(support::from_utf8_lossy(bytes)));
}

// `gh api --paginate` prints one array per page back to back ("[...][...]");
// a single array reads as before.
std::expected<std::vector<Json>, std::string> read_array_sequence(const std::string& text) {
    std::vector<Json> elements;
    std::istringstream in(text);
    bool any = false;
    while (true) {
        in >> std::ws;
        if (in.peek() == std::char_traits<char>::eof()) break;
        Json page;
        try {
            in >> page;
        } catch (const Json::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        if (!page.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
        any = true;
        for (Json& element : page) elements.push_back(std::move(element));
    }
    // No page was read because the text is empty or only whitespace. The reason then comes from
    // parsing the whole text with parse_json, or is the type message if that parse succeeds.
    if (!any) {
        const auto empty = support::parse_json(text);
        return std::unexpected(empty ? std::string("invalid type: expected a sequence") : empty.error());
    }
    return elements;
}

// Shared by issue_database_id and list_sub_issues. Example: owner "a", repo "b", number 7 gives
// "repos/a/b/issues/7".
std::string issue_path(const GhIssuesClient& client, std::uint64_t number) {
    return fmt::format("repos/{}/{}/issues/{}", client.owner, client.repo, number);
}

}  // namespace

std::string debug_form(const GhError& error) {
    switch (error.kind) {
        case GhError::Kind::Unauthorized: return "Unauthorized";
        case GhError::Kind::NotFound: return "NotFound";
        case GhError::Kind::Transport: break;
    }
    return "Transport(" + support::debug_quote(error.message) + ")";
}

// Expects text that is already lowercased. Any mention of the three words anywhere in stderr
// counts, so the match is by substring.
bool is_auth_error(std::string_view stderr_lower) {
    return stderr_lower.find("unauthorized") != std::string_view::npos ||
           stderr_lower.find("forbidden") != std::string_view::npos ||
           stderr_lower.find("authentication") != std::string_view::npos;
}

// Checks run in order, so a stderr containing both "unauthorized" and "404" is Unauthorized. The
// NotFound test is case-sensitive on the original text, and anything else keeps the full decoded
// stderr as the Transport message.
std::expected<void, GhError> check_gh_output(const platform::ProcessOutput& output) {
    if (output.success()) return {};
    std::string text = support::from_utf8_lossy(output.err);
    if (is_auth_error(support::to_lower(text))) return std::unexpected(GhError::Unauthorized());
    if (text.find("404") != std::string::npos || text.find("Could not resolve") != std::string::npos) {
        return std::unexpected(GhError::NotFound());
    }
    return std::unexpected(GhError::Transport(std::move(text)));
}

// Only unparseable output is an error. A missing or non-array "comments" field gives an empty
// list, and comments whose body parse_note_comment does not accept are skipped, keeping the order
// of the rest.
std::expected<std::vector<NoteComment>, GhError> parse_note_comments(std::string_view stdout_bytes) {
    const auto value = support::parse_json(stdout_bytes);
    if (!value) return std::unexpected(GhError::Transport("JSON parse failed: " + value.error()));
    std::vector<NoteComment> notes;
    const Json* comments = support::json_member(*value, "comments");
    if (comments == nullptr || !comments->is_array()) return notes;
    for (const Json& comment : *comments) {
        auto text = parse_note_comment(support::json_string_or_empty(comment, "body"));
        if (!text) continue;
        std::string author;
        // A comment without an author object keeps an empty author.
        if (const Json* who = support::json_member(comment, "author")) {
            author = support::json_string_or_empty(*who, "login");
        }
        notes.push_back(NoteComment{std::move(*text), std::move(author),
                                    support::json_string_or_empty(comment, "createdAt")});
    }
    return notes;
}

// The "owner/repo" form passed to every --repo flag.
std::string GhIssuesClient::repo_slug() const { return fmt::format("{}/{}", owner, repo); }

std::expected<CreatedIssue, GhError> GhIssuesClient::create_issue(std::string_view title, std::string_view body,
                                                                  std::string_view label) const {
    const auto output = run_gh_with_body(
        *this,
        {"issue", "create", "--repo", repo_slug(), "--title", std::string(title), "--label", std::string(label),
         "--body-file"},
        BodyFile{"tol-vane-issue-body-", "Failed to write temp body file: {}", body});
    if (!output) return std::unexpected(output.error());

    // The output is taken as the new issue's URL, and the number is the text after its last "/".
    // Example: ".../issues/42" gives 42, while a URL ending in "/" leaves an empty last part,
    // which fails as a Transport error quoting the URL.
    std::string url = decoded_trimmed(output->out);
    const auto slash = url.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(url)
                                                             : std::string_view(url).substr(slash + 1);
    const auto number = parse_u64(last);
    if (!number) return std::unexpected(GhError::Transport("Failed to parse issue number from URL: " + url));

    // The issue exists now: a failed id lookup must not make the caller
    // retry and create it again, so it is reported with id 0.
    const auto id = issue_database_id(*number);
    return CreatedIssue{std::move(url), *number, id ? *id : 0};
}

std::expected<std::uint64_t, GhError> GhIssuesClient::issue_database_id(std::uint64_t issue_number) const {
    // --jq ".id" makes gh print only the id field. Example: "123456789\n" trims and parses to
    // 123456789, while "null" fails with that text quoted in the message.
    const auto output = run_gh(*this, {"api", issue_path(*this, issue_number), "--jq", ".id"});
    if (!output) return std::unexpected(output.error());
    const std::string text = decoded_trimmed(output->out);
    const auto id = parse_u64(text);
    if (!id) {
        return std::unexpected(GhError::Transport(fmt::format("Failed to parse database_id '{}': {}", text, id.error())));
    }
    return *id;
}

std::expected<std::vector<SubIssue>, GhError> GhIssuesClient::list_sub_issues(std::uint64_t parent_number) const {
    // --paginate can print several arrays back to back, which read_array_sequence merges into one
    // list.
    const auto output = run_gh(*this, {"api", issue_path(*this, parent_number) + "/sub_issues", "--paginate"});
    if (!output) return std::unexpected(output.error());
    const auto elements = read_array_sequence(support::from_utf8_lossy(output->out));
    if (!elements) return std::unexpected(GhError::Transport("Failed to parse subissues response: " + elements.error()));
    std::vector<SubIssue> subs;
    subs.reserve(elements->size());
    for (const Json& element : *elements) {
        // A missing number or id becomes 0, and a missing title or body becomes an empty string,
        // so an odd element still yields a row.
        subs.push_back(SubIssue{support::json_opt_u64(element, "number").value_or(0),
                                support::json_opt_u64(element, "id").value_or(0),
                                support::json_string_or_empty(element, "title"),
                                support::json_string_or_empty(element, "body")});
    }
    return subs;
}

std::expected<void, GhError> GhIssuesClient::update_issue_body(std::uint64_t issue_number,
                                                               std::string_view body) const {
    const auto output = run_gh_with_body(
        *this, {"issue", "edit", std::to_string(issue_number), "--repo", repo_slug(), "--body-file"},
        BodyFile{"tol-vane-issue-body-", "Failed to write temp body file: {}", body});
    if (!output) return std::unexpected(output.error());
    return {};
}

std::expected<void, GhError> GhIssuesClient::add_comment(std::uint64_t issue_number, std::string_view body) const {
    // The issue number goes into the file name so each comment's file can be told apart.
    const std::string prefix = fmt::format("tol-vane-comment-{}-", issue_number);
    const auto output = run_gh_with_body(
        *this, {"issue", "comment", std::to_string(issue_number), "--repo", repo_slug(), "--body-file"},
        BodyFile{prefix, "Failed to write temp comment file: {}", body});
    if (!output) return std::unexpected(output.error());
    return {};
}

std::expected<std::vector<NoteComment>, GhError> GhIssuesClient::list_issue_comments(
    std::uint64_t issue_number) const {
    // Asks gh only for the comments field, which parse_note_comments reads.
    const auto output = run_gh(*this, {"issue", "view", std::to_string(issue_number), "--repo", repo_slug(),
                                       "--comments", "--json", "comments"});
    if (!output) return std::unexpected(output.error());
    return parse_note_comments(output->out);
}

std::expected<std::vector<GhIssueRow>, GhError> GhIssuesClient::list_issues(std::string_view label) const {
    // Only open issues with the label are listed, and at most 1000, so any further matching issues
    // are not returned. The strict parse and read_gh_issue_rows report their failures under the
    // same message prefix.
    const auto output = run_gh(*this, {"issue", "list", "--repo", repo_slug(), "--label", std::string(label),
                                       "--state", "open", "--limit", "1000", "--json", "number,title,body,url"});
    if (!output) return std::unexpected(output.error());
    const auto value = support::parse_json_strict(support::from_utf8_lossy(output->out));
    if (!value) return std::unexpected(GhError::Transport("Failed to parse list_issues response: " + value.error()));
    auto rows = read_gh_issue_rows(*value);
    if (!rows) return std::unexpected(GhError::Transport("Failed to parse list_issues response: " + rows.error()));
    return std::move(*rows);
}

// Runs "program --version", and any run that starts counts, because the exit status is not
// examined. Otherwise the fallback is used only if it exists on disk. The error_code overload of
// exists turns a failed check into "absent" instead of an exception.
std::optional<std::filesystem::path> probe_gh_executable(const std::filesystem::path& program,
                                                         const std::optional<std::filesystem::path>& fallback) {
    const std::string version = "--version";
    // A probe that hangs has still started: it is ended and the program taken.
    if (platform::run_process(program, std::span(&version, 1), kGhTimeLimit)) return program;
    std::error_code ec;
    if (fallback && std::filesystem::exists(*fallback, ec)) return fallback;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_gh_executable() {
#ifdef _WIN32
    // On Windows, if "gh" cannot be started, the default install location is tried, but only when
    // that file exists.
    return probe_gh_executable("gh", std::filesystem::path("C:/Program Files/GitHub CLI/gh.exe"));
#else
    return probe_gh_executable("gh", std::nullopt);
#endif
}

}  // namespace tolvane::integrations::github
