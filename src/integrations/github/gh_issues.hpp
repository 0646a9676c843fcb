#pragma once
// The GitHub issues client: runs `gh` with a fixed argument list per
// operation, hands bodies over in private temporary files, classifies failed
// runs and reads `gh`'s output into plain records. Every call blocks until
// `gh` has finished; the client holds no state beyond its settings, so one
// client may serve several threads at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/github/issue_body.hpp"
#include "platform/process.hpp"

namespace tolvane::integrations::github {

struct GhError {
    enum class Kind : std::uint8_t { Unauthorized, NotFound, Transport };
    Kind kind = Kind::Transport;
    // Transport only: gh's whole standard error or the local failure text.
    std::string message;

    static GhError Unauthorized() { return {Kind::Unauthorized, {}}; }
    static GhError NotFound() { return {Kind::NotFound, {}}; }
    static GhError Transport(std::string text) { return {Kind::Transport, std::move(text)}; }

    friend bool operator==(const GhError&, const GhError&) = default;
};

// `Unauthorized`, `NotFound` or `Transport("...")` (text quoted by debug_quote).
std::string debug_form(const GhError& error);

struct CreatedIssue {
    std::string url;
    std::uint64_t number = 0;
    // 0 when the issue was created but its database id could not be read.
    std::uint64_t id = 0;
    friend bool operator==(const CreatedIssue&, const CreatedIssue&) = default;
};

struct SubIssue {
    std::uint64_t number = 0;
    std::uint64_t id = 0;
    std::string title;
    std::string body;
    friend bool operator==(const SubIssue&, const SubIssue&) = default;
};

struct NoteComment {
    std::string text;
    std::string author;
    std::string created_at;
    friend bool operator==(const NoteComment&, const NoteComment&) = default;
};

// True when gh's lower-cased standard error speaks of a refused login.
bool is_auth_error(std::string_view stderr_lower);

// Passes a successful run; classifies a failed one by its standard error.
std::expected<void, GhError> check_gh_output(const platform::ProcessOutput& output);

// Note comments out of `gh issue view --comments --json comments` output.
std::expected<std::vector<NoteComment>, GhError> parse_note_comments(std::string_view stdout_bytes);

// How long one gh run may take before it is ended and fails.
inline constexpr std::chrono::milliseconds kGhTimeLimit = std::chrono::minutes(5);

struct GhIssuesClient {
    std::filesystem::path gh;
    std::string owner;
    std::string repo;
    // A run that takes longer is ended, with whatever it started, and fails
    // as Transport("gh timed out after {whole seconds} s").
    std::chrono::milliseconds time_limit = kGhTimeLimit;

    // "{owner}/{repo}", the --repo argument of every issue command.
    std::string repo_slug() const;

    std::expected<CreatedIssue, GhError> create_issue(std::string_view title, std::string_view body,
                                                      std::string_view label) const;
    std::expected<std::uint64_t, GhError> issue_database_id(std::uint64_t issue_number) const;
    std::expected<std::vector<SubIssue>, GhError> list_sub_issues(std::uint64_t parent_number) const;
    std::expected<void, GhError> update_issue_body(std::uint64_t issue_number, std::string_view body) const;
    std::expected<void, GhError> add_comment(std::uint64_t issue_number, std::string_view body) const;
    std::expected<std::vector<NoteComment>, GhError> list_issue_comments(std::uint64_t issue_number) const;
    std::expected<std::vector<GhIssueRow>, GhError> list_issues(std::string_view label) const;
};

// "gh" when it can be started from the search path; on Windows its standard
// install location when that file exists; otherwise none. Probed anew on
// every call.
std::optional<std::filesystem::path> find_gh_executable();

// The probe behind find_gh_executable: `program` when it starts with
// "--version" (whatever its status), else `fallback` when that file exists.
std::optional<std::filesystem::path> probe_gh_executable(const std::filesystem::path& program,
                                                         const std::optional<std::filesystem::path>& fallback);

}  // namespace tolvane::integrations::github
