#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "importing/parsed_transaction.h"

namespace zentavo::importing {

// The rows of a file as its reading pass found them, packed for the writing pass, so that a
// file of moderate size is decoded and parsed only once. A row the ledger already holds keeps
// only the text of its report detail, and only where the report may show it. Bounded: past its
// budget it lets go of everything, and the writing pass reads the file again.
class KeptRows {
public:
    explicit KeptRows(std::size_t budget_bytes) : budget_(budget_bytes) {}

    // A row to store.
    void keep_new(const ParsedTransaction& t);
    // A row the ledger holds, with its detail text, or none where the report will not show it.
    void keep_known(const std::string* detail_text);

    // Whether every row read so far is kept.
    bool complete() const { return complete_; }

    // Hands on the rows in the file's order and lets go of them as it goes.
    void replay(const std::function<void(ParsedTransaction&&)>& new_row, const std::function<void(const std::string*)>& known_row);

private:
    std::string& piece_for(std::size_t bytes);
    void give_up();

    std::size_t budget_;
    std::size_t used_ = 0;
    bool complete_ = true;
    std::vector<std::string> pieces_;
};

}  // namespace zentavo::importing
