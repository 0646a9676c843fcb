/*
 * Tests dispatch_edit and dispatch_refresh against a fake DashboardClient that logs each call as
 * one text line and returns a set error for named operations. Each case runs once with every call
 * succeeding and once with its operation failing. It then compares the returned receipt and the
 * exact call log. A second client overrides only the two refresh methods, to check that the base
 * class's other operations default to success with no effect.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/dashboard/actions.hpp"
#include "support/debug.hpp"

namespace tolvane::app::dashboard {
namespace {

using Outcome = std::expected<void, std::string>;

// Records every call as one line and fails the operations it is told to.
class RecordingClient final : public DashboardClient {
public:
    // Keyed by the operation name that record receives, not by the logged line, so one entry fails
    // every call of that operation whatever its arguments.
    std::map<std::string, std::string> failures;  // operation name -> error text
    // Mutable because every client method is const; lines are appended in call order and the tests
    // compare the whole vector.
    mutable std::vector<std::string> calls;

    Outcome refresh_all() const override { return record("refresh_all", "refresh_all()"); }
    Outcome refresh_recipient(const std::string& card_id) const override {
        return record("refresh_recipient", "refresh_recipient(" + card_id + ")");
    }
    std::expected<std::string, std::string> add_item(const std::string& package_id, const std::string& name,
                                                     const std::optional<std::string>& first,
                                                     const std::optional<std::string>& second) const override {
        // The optional details are logged through debug_optional, which the expected strings show
        // as None or Some("..."). The fixed id item-new is returned only when record reports no
        // failure.
        auto r = record("add_item", "add_item(" + package_id + ", " + name + ", " + support::debug_optional(first) +
                                        ", " + support::debug_optional(second) + ")");
        if (!r) return std::unexpected(r.error());
        return std::string("item-new");
    }
    Outcome remove_item(const std::string& item_id) const override {
        return record("remove_item", "remove_item(" + item_id + ")");
    }
    Outcome rename_item(const std::string& item_id, const std::string& new_name) const override {
        return record("rename_item", "rename_item(" + item_id + ", " + new_name + ")");
    }
    Outcome save_note(const std::string& id, const std::string& content) const override {
        return record("save_note", "save_note(" + id + ", " + content + ")");
    }

private:
    // Logs the line before looking up a failure, so a failed call still appears in calls. Only
    // whether the key is present is checked, so an empty error text still fails the call.
    Outcome record(const std::string& op, std::string line) const {
        calls.push_back(std::move(line));
        const auto it = failures.find(op);
        if (it != failures.end()) return std::unexpected(it->second);
        return {};
    }
};

// Implements only what every client must.
class RefreshOnlyClient final : public DashboardClient {
public:
    // Nothing beyond the two refresh methods is defined, so every other call on this client
    // reaches DashboardClient's own defaults.
    Outcome refresh_all() const override { return {}; }
    Outcome refresh_recipient(const std::string&) const override { return {}; }
};

struct EditCase {
    const char* label;
    CardEdit edit;
    const char* operation;
    const char* expected_call;
};

// A success receipt is {no error, true, false}. A failure copies the client's error text into the
// receipt with the second field false. In both runs the edit makes exactly its one call.
TEST(DashDispatch, EachEditMakesExactlyOneCallWithItsArguments) {
    const EditCase cases[] = {
        {"add", CardEdit::AddItem{"r-1", "pkg-1", "New Item", std::nullopt, std::nullopt}, "add_item",
         "add_item(pkg-1, New Item, None, None)"},
        {"add with details", CardEdit::AddItem{"r-1", "pkg-1", "Kit", "SN-7", "blue"}, "add_item",
         R"(add_item(pkg-1, Kit, Some("SN-7"), Some("blue")))"},
        {"remove", CardEdit::RemoveItem{"r-1", "item-1"}, "remove_item", "remove_item(item-1)"},
        {"rename", CardEdit::RenameItem{"item-1", "Renamed"}, "rename_item", "rename_item(item-1, Renamed)"},
        // the note goes under the package id; the card id stays behind
        {"note", CardEdit::SaveNote{"r-1", "pkg-1", "A note"}, "save_note", "save_note(pkg-1, A note)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingClient ok;
        EXPECT_EQ(dispatch_edit(ok, c.edit), (EditReceipt{std::nullopt, true, false}));
        EXPECT_EQ(ok.calls, std::vector<std::string>{c.expected_call});

        RecordingClient failing;
        failing.failures[c.operation] = "not found";
        const EditReceipt receipt = dispatch_edit(failing, c.edit);
        // debug_form prints the receipt when the comparison fails.
        EXPECT_EQ(receipt, (EditReceipt{"not found", false, false})) << debug_form(receipt);
        EXPECT_EQ(failing.calls, std::vector<std::string>{c.expected_call});
    }
}

// The third receipt field is set only when the error text contains the lowercase word conflict;
// other casings and an empty text leave it false. The error text itself always passes through
// unchanged.
TEST(DashDispatch, ConflictFlagIsACaseSensitiveSubstring) {
    struct Case {
        const char* error;
        bool conflict;
    };
    const Case cases[] = {
        {"conflict", true},
        {"version conflict: expected 2, got 3", true},
        {"VersionConflict", false},
        {"Conflict", false},
        {"CONFLICT", false},
        {"", false},
    };
    for (const auto& c : cases) {
        RecordingClient client;
        // An empty error string still fails the call, because record only checks whether the key
        // exists.
        client.failures["rename_item"] = c.error;
        const EditReceipt receipt = dispatch_edit(client, CardEdit::RenameItem{"item-1", "N"});
        EXPECT_EQ(receipt, (EditReceipt{c.error, false, c.conflict})) << c.error;
    }
}

// A card id routes to refresh_recipient and is echoed in the receipt, while nullopt routes to
// refresh_all and leaves the id empty. Each refresh makes exactly one call, whether it succeeds or
// fails.
TEST(DashDispatch, RefreshReceipts) {
    RecordingClient client;
    EXPECT_EQ(dispatch_refresh(client, "r-1"), (RefreshReceipt{"r-1", std::nullopt, true}));
    EXPECT_EQ(client.calls, std::vector<std::string>{"refresh_recipient(r-1)"});

    RecordingClient failing;
    failing.failures["refresh_all"] = "global refresh failed";
    failing.failures["refresh_recipient"] = "card gone";
    EXPECT_EQ(dispatch_refresh(failing, std::nullopt), (RefreshReceipt{std::nullopt, "global refresh failed", false}));
    EXPECT_EQ(dispatch_refresh(failing, "r-2"), (RefreshReceipt{"r-2", "card gone", false}));
    EXPECT_EQ(failing.calls, (std::vector<std::string>{"refresh_all()", "refresh_recipient(r-2)"}));
}

// Only the two refresh methods are overridden here. The defaults succeed: add_item returns an
// empty id, the catalog search is empty and the summary is absent.
TEST(DashDispatch, ClientDefaultsSucceedWithoutEffect) {
    const RefreshOnlyClient client;
    const auto added = client.add_item("p", "n", std::nullopt, std::nullopt);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, "");
    EXPECT_TRUE(client.remove_item("i").has_value());
    EXPECT_TRUE(client.rename_item("i", "n").has_value());
    EXPECT_TRUE(client.save_note("p", "n").has_value());
    EXPECT_TRUE(client.search_item_catalog("q").empty());
    EXPECT_EQ(client.fetch_recipient_summary("r"), std::nullopt);
    // dispatch_edit reports success through a default save_note just as it does through a real
    // one.
    EXPECT_EQ(dispatch_edit(client, CardEdit::SaveNote{"r-1", "p", "n"}), (EditReceipt{std::nullopt, true, false}));
}

}  // namespace
}  // namespace tolvane::app::dashboard
