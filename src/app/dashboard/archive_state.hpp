#pragma once
// A card's place in the archive lifecycle. Shared by the card view and the
// archive rules, so it lives on its own.
#include <cstdint>
#include <string>

namespace tolvane::app::dashboard {

enum class ArchiveState : std::uint8_t {
    Active = 0,
    ToBeArchived = 1,
    Archived = 2,
};

// The variant's name; the archive file stores the state by the same name.
inline std::string debug_form(ArchiveState state) {
    switch (state) {
        case ArchiveState::Active: return "Active";
        case ArchiveState::ToBeArchived: return "ToBeArchived";
        case ArchiveState::Archived: return "Archived";
    }
    return "Active";
}

}  // namespace tolvane::app::dashboard
