#include "integrations/github/gh_issues.hpp"

#include "support/debug.hpp"

namespace tolvane::integrations::github {

std::string debug_form(const GhError& error) {
    switch (error.kind) {
        case GhError::Kind::Unauthorized: return "Unauthorized";
        case GhError::Kind::NotFound: return "NotFound";
        case GhError::Kind::Transport: break;
    }
    return "Transport(" + support::debug_quote(error.message) + ")";
}

}  // namespace tolvane::integrations::github
