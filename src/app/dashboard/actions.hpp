#pragma once
// The dashboard's way to its client: the client interface, and the two
// dispatchers that turn a card edit or a refresh into one client call and its
// outcome into a receipt. Errors cross this interface only as texts.
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/db/repository.hpp"

namespace tolvane::app::dashboard {

// What a client may tell about one recipient. No client of this system
// produces one; the fields are for a richer client.
struct RecipientSummary {
    std::string display_name;
    std::vector<std::string> product_names;
    std::vector<std::string> serial_ids;
    std::optional<std::string> discord_username;
    std::optional<std::string> email;

    friend bool operator==(const RecipientSummary&, const RecipientSummary&) = default;
};

// Every operation runs on the caller's thread. The dispatchers hold the client
// for reading only; a client that keeps state guards it itself.
class DashboardClient {
public:
    virtual ~DashboardClient() = default;

    virtual std::expected<void, std::string> refresh_all() const = 0;
    virtual std::expected<void, std::string> refresh_recipient(const std::string& card_id) const = 0;

    // The defaults do nothing and succeed, so a client with only the two
    // refreshes is complete.
    virtual std::expected<std::string, std::string> add_item(const std::string& package_id,
                                                             const std::string& name,
                                                             const std::optional<std::string>& first_detail,
                                                             const std::optional<std::string>& second_detail) const;
    virtual std::expected<void, std::string> remove_item(const std::string& item_id) const;
    virtual std::expected<void, std::string> rename_item(const std::string& item_id,
                                                         const std::string& new_name) const;
    virtual std::expected<void, std::string> save_note(const std::string& id, const std::string& content) const;
    virtual std::vector<service::db::ItemSummary> search_item_catalog(const std::string& query) const;
    virtual std::optional<RecipientSummary> fetch_recipient_summary(const std::string& recipient_id) const;

protected:
    DashboardClient() = default;
    DashboardClient(const DashboardClient&) = default;
    DashboardClient& operator=(const DashboardClient&) = default;
};

// One edit requested in the window layer. The card ids travel with the edit
// for the window layer; the dispatcher does not pass them to the client.
struct CardEdit {
    struct AddItem {
        std::string card_id;
        std::string package_id;
        std::string name;
        std::optional<std::string> first_detail;
        std::optional<std::string> second_detail;
        friend bool operator==(const AddItem&, const AddItem&) = default;
    };
    struct RemoveItem {
        std::string card_id;
        std::string item_id;
        friend bool operator==(const RemoveItem&, const RemoveItem&) = default;
    };
    struct RenameItem {
        std::string item_id;
        std::string new_name;
        friend bool operator==(const RenameItem&, const RenameItem&) = default;
    };
    struct SaveNote {
        std::string card_id;
        std::string package_id;
        std::string content;
        friend bool operator==(const SaveNote&, const SaveNote&) = default;
    };

    std::variant<AddItem, RemoveItem, RenameItem, SaveNote> kind;

    CardEdit(AddItem edit) : kind(std::move(edit)) {}
    CardEdit(RemoveItem edit) : kind(std::move(edit)) {}
    CardEdit(RenameItem edit) : kind(std::move(edit)) {}
    CardEdit(SaveNote edit) : kind(std::move(edit)) {}

    friend bool operator==(const CardEdit&, const CardEdit&) = default;
};

struct EditReceipt {
    std::optional<std::string> error;  // the client's text, unchanged
    bool succeeded = false;
    bool conflict = false;  // failed, and the text contains "conflict" (case-sensitive)
    friend bool operator==(const EditReceipt&, const EditReceipt&) = default;
};

struct RefreshReceipt {
    std::optional<std::string> card_id;  // none for a refresh of all cards
    std::optional<std::string> error;
    bool succeeded = false;
    friend bool operator==(const RefreshReceipt&, const RefreshReceipt&) = default;
};

std::string debug_form(const EditReceipt& receipt);
std::string debug_form(const RefreshReceipt& receipt);

// Exactly one client call per edit; a new item's id is not kept.
EditReceipt dispatch_edit(const DashboardClient& client, CardEdit edit);

// refresh_recipient for a card id, refresh_all without one.
RefreshReceipt dispatch_refresh(const DashboardClient& client, std::optional<std::string> card_id);

}  // namespace tolvane::app::dashboard
