#pragma once
// The texts that GitHub issues carry for us: fenced-JSON bodies of card,
// product and unit issues, card issue titles and note comments. Pure text
// work: no I/O, no state, no diagnostics.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace tolvane::integrations::github {

// One product (and possibly one serial unit) on a card.
struct CardProductRef {
    std::string product_id;
    std::optional<std::string> serial_id;
    std::optional<std::string> product_name;
    friend bool operator==(const CardProductRef&, const CardProductRef&) = default;
};

// Body of a card issue (label "tl-card"); written only.
struct CardIssueBody {
    std::uint32_t schema_version = 1;
    std::string card_id;
    std::string recipient_key;
    std::optional<std::string> shopify_order_id;
    std::vector<CardProductRef> product_refs;
    std::optional<std::string> shipment_status;
    std::optional<std::string> shipment_status_date;
    friend bool operator==(const CardIssueBody&, const CardIssueBody&) = default;
};

// Body of a product issue (label "tl-product"); read only.
struct ProductIssueBody {
    std::uint32_t schema_version = 0;
    std::string product_id;
    std::optional<std::string> image_url;
    std::optional<std::string> shopify_product_url;
    friend bool operator==(const ProductIssueBody&, const ProductIssueBody&) = default;
};

// Body of a serial unit's sub-issue under its product issue; read only.
struct ProductUnitIssueBody {
    std::uint32_t schema_version = 0;
    std::string serial_id;
    std::string product_id;
    std::string state;
    std::optional<std::string> assigned_card_id;
    friend bool operator==(const ProductUnitIssueBody&, const ProductUnitIssueBody&) = default;
};

// One element of `gh issue list --json number,title,body,url`.
struct GhIssueRow {
    std::uint64_t number = 0;
    std::string title;
    std::string body;
    std::string url;
    friend bool operator==(const GhIssueRow&, const GhIssueRow&) = default;
};

// The JSON inside a fenced body (or a bare JSON body), or an error text.
std::expected<support::Json, std::string> extract_fenced_json(std::string_view body);

// "```json\n{pretty JSON}\n```", keys ascending, no trailing line break; a
// backtick inside a key or value is written as \u0060 so the fence holds.
std::string fence_json(const support::Json& value);

std::string render_card_issue_body(const CardIssueBody& body);

std::expected<ProductIssueBody, std::string> parse_product_issue_body(std::string_view body);
std::expected<ProductUnitIssueBody, std::string> parse_product_unit_issue_body(std::string_view body);

// Strict record readers over an already parsed value; the error is the bare
// reason (e.g. "missing field `title`").
std::expected<GhIssueRow, std::string> read_gh_issue_row(const support::Json& value);
std::expected<std::vector<GhIssueRow>, std::string> read_gh_issue_rows(const support::Json& value);
std::expected<CardProductRef, std::string> read_card_product_ref(const support::Json& value);

// A stored product-reference list (JSON array text) as CardProductRefs.
std::expected<std::vector<CardProductRef>, std::string> parse_card_product_refs(std::string_view json_text);

std::string card_issue_title(std::string_view recipient_name, const std::vector<std::string>& product_names,
                             const std::optional<std::string>& serial_id,
                             const std::optional<std::string>& order_label);

std::string format_note_comment(std::string_view note);

// The note text of a comment body, or none when it is no note comment.
std::optional<std::string> parse_note_comment(std::string_view body);

}  // namespace tolvane::integrations::github
