#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::importing {

// Column positions by header name; a name that occurs twice means its last column.
class NamedColumns {
public:
    explicit NamedColumns(const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) positions_[names[i]] = i;
    }

    std::optional<std::size_t> position(std::string_view name) const {
        const auto found = positions_.find(name);
        if (found == positions_.end()) return std::nullopt;
        return found->second;
    }

    // The cell of a record: nullopt when the column is missing or the record too short.
    template <class Record>
    auto cell(const Record& record, std::string_view name) const -> std::optional<typename Record::value_type> {
        const auto index = position(name);
        if (!index || *index >= record.size()) return std::nullopt;
        return record[*index];
    }

private:
    std::map<std::string, std::size_t, std::less<>> positions_;
};

}  // namespace zentavo::importing
