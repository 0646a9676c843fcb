/*
 * Supplies default client operations that do nothing and the two dispatchers that map a dashboard
 * edit or refresh onto a single DashboardClient call. dispatch_edit visits the edit variant with a
 * local callable and reduces each result to success or an error text, which it folds into an
 * EditReceipt. dispatch_refresh chooses the single-card or the whole refresh and echoes the card
 * id back in its receipt.
 */
#include "app/dashboard/actions.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"

namespace tolvane::app::dashboard {

std::expected<std::string, std::string> DashboardClient::add_item(const std::string&, const std::string&,
                                                                  const std::optional<std::string>&,
                                                                  const std::optional<std::string>&) const {
    // Succeeds with an empty id; dispatch_edit discards whatever id is returned.
    return std::string();
}

std::expected<void, std::string> DashboardClient::remove_item(const std::string&) const { return {}; }

std::expected<void, std::string> DashboardClient::rename_item(const std::string&, const std::string&) const {
    return {};
}

std::expected<void, std::string> DashboardClient::save_note(const std::string&, const std::string&) const {
    return {};
}

std::vector<service::db::ItemSummary> DashboardClient::search_item_catalog(const std::string&) const { return {}; }

std::optional<RecipientSummary> DashboardClient::fetch_recipient_summary(const std::string&) const {
    return std::nullopt;
}

std::string debug_form(const EditReceipt& receipt) {
    return fmt::format("EditReceipt {{ error: {}, succeeded: {}, conflict: {} }}",
                       support::debug_optional(receipt.error), receipt.succeeded, receipt.conflict);
}

std::string debug_form(const RefreshReceipt& receipt) {
    return fmt::format("RefreshReceipt {{ card_id: {}, error: {}, succeeded: {} }}",
                       support::debug_optional(receipt.card_id), support::debug_optional(receipt.error),
                       receipt.succeeded);
}

EditReceipt dispatch_edit(const DashboardClient& client, CardEdit edit) {
    struct Call {
        const DashboardClient& client;
        // The id from a successful add is dropped so that every overload returns the same
        // expected<void, string> type, as std::visit requires.
        std::expected<void, std::string> operator()(const CardEdit::AddItem& e) const {
            auto added = client.add_item(e.package_id, e.name, e.first_detail, e.second_detail);
            if (!added) return std::unexpected(std::move(added.error()));
            return {};
        }
        std::expected<void, std::string> operator()(const CardEdit::RemoveItem& e) const {
            return client.remove_item(e.item_id);
        }
        std::expected<void, std::string> operator()(const CardEdit::RenameItem& e) const {
            return client.rename_item(e.item_id, e.new_name);
        }
        std::expected<void, std::string> operator()(const CardEdit::SaveNote& e) const {
            return client.save_note(e.package_id, e.content);
        }
    };
    // Exactly one overload runs, chosen by the alternative that kind holds.
    auto outcome = std::visit(Call{client}, edit.kind);
    if (outcome) return EditReceipt{std::nullopt, true, false};
    // A plain substring match: an error text "merge conflict" sets conflict, but "Conflict" does
    // not.
    const bool conflict = outcome.error().find("conflict") != std::string::npos;
    return EditReceipt{std::move(outcome.error()), false, conflict};
}

RefreshReceipt dispatch_refresh(const DashboardClient& client, std::optional<std::string> card_id) {
    // card_id is moved into the receipt only after the call, so the dereference here still sees
    // its value.
    auto outcome = card_id ? client.refresh_recipient(*card_id) : client.refresh_all();
    if (outcome) return RefreshReceipt{std::move(card_id), std::nullopt, true};
    return RefreshReceipt{std::move(card_id), std::move(outcome.error()), false};
}

}  // namespace tolvane::app::dashboard
