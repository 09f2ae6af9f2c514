#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/xlsx.h"

// Lines of a bank table that state the account rather than move money: opening and closing
// balances and sums.
namespace zentavo::importing {

using Cell = util::xlsx::Cell;

// The text of a balance or sum line ("Anfangssaldo", "Endsaldo", "Kontostand am 31.12.2024",
// "Summe") among the row's cells: such a line states the account and moves no money.
std::optional<std::string> balance_line_label(const std::vector<Cell>& row);
bool is_balance_label(std::string_view text);

}  // namespace zentavo::importing
