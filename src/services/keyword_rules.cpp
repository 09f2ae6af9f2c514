#include "services/keyword_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>

#include "util/text.h"
#include "util/json_input.h"

namespace zentavo::services {

std::vector<KeywordGroup> parse_kw_rule(std::string_view raw) {
    const nlohmann::json parsed = util::parse_json_bounded(raw);
    if (!parsed.is_discarded() && parsed.is_array()) {
        std::vector<KeywordGroup> groups;
        for (const auto& element : parsed) {
            KeywordGroup group;
            // Elements that are no group objects, and keywords that are no strings, are never
            // written by this system; they are read as far as they make sense.
            if (element.is_object()) {
                const auto keywords = element.find("keywords");
                if (keywords != element.end() && keywords->is_array()) {
                    for (const auto& keyword : *keywords) {
                        group.keywords.push_back(keyword.is_string() ? keyword.get<std::string>() : keyword.dump());
                    }
                }
            }
            groups.push_back(std::move(group));
        }
        return groups;
    }
    KeywordGroup group;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string_view::npos) end = raw.size();
        std::string piece = util::strip(raw.substr(start, end - start));
        if (!piece.empty()) group.keywords.push_back(std::move(piece));
        start = end + 1;
    }
    if (group.keywords.empty()) return {};
    return {group};
}

bool match_kw_rule(std::string_view raw, std::string_view text) {
    const std::string lowered = util::to_lower(text);
    for (const KeywordGroup& group : parse_kw_rule(raw)) {
        const bool all = std::all_of(group.keywords.begin(), group.keywords.end(),
                                     [&](const std::string& keyword) { return util::contains(lowered, util::to_lower(keyword)); });
        if (all) return true;
    }
    return false;
}

std::string format_kw_rule(std::string_view raw) {
    const std::vector<KeywordGroup> groups = parse_kw_rule(raw);
    if (groups.empty()) return std::string(raw);
    std::vector<std::string> parts;
    for (const KeywordGroup& group : groups) {
        std::string part;
        for (const std::string& keyword : group.keywords) part += (part.empty() ? "" : " + ") + keyword;
        parts.push_back(group.keywords.empty() ? "?" : part);
    }
    if (parts.size() == 1) return parts[0];
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "(" : " ODER (") + part + ")";
    return joined;
}

std::string format_kw_rule_json(const std::vector<KeywordGroup>& groups) {
    const auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    std::string out = "[";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        out += g == 0 ? "{\"keywords\": [" : ", {\"keywords\": [";
        for (std::size_t k = 0; k < groups[g].keywords.size(); ++k) out += (k == 0 ? "" : ", ") + quoted(groups[g].keywords[k]);
        out += "]}";
    }
    return out + "]";
}

std::string rule_match_text(std::string_view beschreibung, std::string_view kommentar) {
    return util::collapse_whitespace(beschreibung) + " " + util::collapse_whitespace(kommentar);
}

// ---- RuleMatcher ----------------------------------------------------------------------------

struct RuleMatcher::Impl {
    // The automaton over the distinct lower-cased keywords, on bytes of UTF-8.
    struct Node {
        std::map<unsigned char, int> next;
        int fail = 0;
        std::vector<int> outputs;  // keyword ids ending here (own and via failure links)
    };
    std::vector<Node> nodes{Node{}};
    std::array<int, 256> root_next{};  // dense first step, the hot path
    std::size_t keyword_count = 0;
    // Every group of every rule, numbered in rule order: its rule and how many distinct keywords
    // it needs; and for each keyword the groups it belongs to. A text's keywords then reach only
    // their own groups, instead of every rule being tried in turn.
    std::vector<std::size_t> group_rule;
    std::vector<int> group_needs;
    std::vector<std::vector<int>> keyword_groups;
    std::optional<std::size_t> first_without_keywords;  // a group of no keywords is in every text
    std::vector<std::size_t> rules_without_keywords;
    std::size_t rule_count = 0;

    int add_keyword(const std::string& keyword) {
        int state = 0;
        for (const unsigned char c : util::bytes_of(keyword)) {
            const auto found = nodes[static_cast<std::size_t>(state)].next.find(c);
            if (found != nodes[static_cast<std::size_t>(state)].next.end()) {
                state = found->second;
            } else {
                nodes.push_back(Node{});
                const int created = static_cast<int>(nodes.size() - 1);
                nodes[static_cast<std::size_t>(state)].next[c] = created;
                state = created;
            }
        }
        return state;
    }

    int step(int state, unsigned char c) const {
        while (true) {
            if (state == 0) return root_next[c];
            const auto& next = nodes[static_cast<std::size_t>(state)].next;
            const auto found = next.find(c);
            if (found != next.end()) return found->second;
            state = nodes[static_cast<std::size_t>(state)].fail;
        }
    }

    void build_links() {
        root_next.fill(0);
        for (const auto& [c, child] : nodes[0].next) root_next[c] = child;
        std::deque<int> queue;
        for (const auto& [c, child] : nodes[0].next) {
            nodes[static_cast<std::size_t>(child)].fail = 0;
            queue.push_back(child);
        }
        while (!queue.empty()) {
            const int state = queue.front();
            queue.pop_front();
            for (const auto& [c, child] : nodes[static_cast<std::size_t>(state)].next) {
                const int fail = step(nodes[static_cast<std::size_t>(state)].fail, c);
                nodes[static_cast<std::size_t>(child)].fail = fail == child ? 0 : fail;
                const auto& inherited = nodes[static_cast<std::size_t>(nodes[static_cast<std::size_t>(child)].fail)].outputs;
                auto& outputs = nodes[static_cast<std::size_t>(child)].outputs;
                outputs.insert(outputs.end(), inherited.begin(), inherited.end());
                queue.push_back(child);
            }
        }
    }
};

RuleMatcher::RuleMatcher(const std::vector<std::string>& rule_texts) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    std::unordered_map<std::string, int> ids;
    for (std::size_t rule = 0; rule < rule_texts.size(); ++rule) {
        for (const KeywordGroup& group : parse_kw_rule(rule_texts[rule])) {
            std::vector<int> keyword_ids;
            for (const std::string& keyword : group.keywords) {
                const std::string lowered = util::to_lower(keyword);
                auto [found, inserted] = ids.emplace(lowered, static_cast<int>(ids.size()));
                if (inserted) {
                    impl.keyword_groups.emplace_back();
                    if (!lowered.empty()) impl.nodes[static_cast<std::size_t>(impl.add_keyword(lowered))].outputs.push_back(found->second);
                }
                keyword_ids.push_back(found->second);
            }
            std::sort(keyword_ids.begin(), keyword_ids.end());
            keyword_ids.erase(std::unique(keyword_ids.begin(), keyword_ids.end()), keyword_ids.end());
            if (keyword_ids.empty()) {
                if (!impl.first_without_keywords) impl.first_without_keywords = rule;
                if (impl.rules_without_keywords.empty() || impl.rules_without_keywords.back() != rule) impl.rules_without_keywords.push_back(rule);
            }
            const int number = static_cast<int>(impl.group_rule.size());
            impl.group_rule.push_back(rule);
            impl.group_needs.push_back(static_cast<int>(keyword_ids.size()));
            for (const int id : keyword_ids) impl.keyword_groups[static_cast<std::size_t>(id)].push_back(number);
        }
    }
    impl.rule_count = rule_texts.size();
    impl.keyword_count = ids.size();
    // The empty keyword is in every text.
    if (const auto empty = ids.find(""); empty != ids.end()) impl_->nodes[0].outputs.push_back(empty->second);
    impl_->build_links();
}

RuleMatcher::~RuleMatcher() = default;
RuleMatcher::RuleMatcher(RuleMatcher&&) noexcept = default;
RuleMatcher& RuleMatcher::operator=(RuleMatcher&&) noexcept = default;

// Calls `complete` with the rule of every group all of whose keywords are in `text` (a rule
// once per such group, in no particular order).
template <class Complete>
void for_each_complete_group(const RuleMatcher::Impl& impl, std::string_view text, Complete&& complete) {
    // The keywords in the text, each once.
    std::vector<unsigned char> present(impl.keyword_count, 0);
    std::vector<int> found;
    const auto mark = [&](int id) {
        if (present[static_cast<std::size_t>(id)] == 0) {
            present[static_cast<std::size_t>(id)] = 1;
            found.push_back(id);
        }
    };
    for (const int id : impl.nodes[0].outputs) mark(id);
    const std::string lowered = util::to_lower(text);
    int state = 0;
    for (const unsigned char c : util::bytes_of(lowered)) {
        state = impl.step(state, c);
        for (const int id : impl.nodes[static_cast<std::size_t>(state)].outputs) mark(id);
    }
    std::vector<int> hits(impl.group_needs.size(), 0);
    for (const int id : found) {
        for (const int group : impl.keyword_groups[static_cast<std::size_t>(id)]) {
            const auto g = static_cast<std::size_t>(group);
            if (++hits[g] == impl.group_needs[g]) complete(impl.group_rule[g]);
        }
    }
}

std::optional<std::size_t> RuleMatcher::first_match(std::string_view text) const {
    const Impl& impl = *impl_;
    // A group is in the text when all its keywords are; the first rule with such a group wins.
    std::size_t best = impl.first_without_keywords.value_or(impl.rule_count);
    for_each_complete_group(impl, text, [&](std::size_t rule) { best = std::min(best, rule); });
    if (best == impl.rule_count) return std::nullopt;
    return best;
}

std::vector<std::size_t> RuleMatcher::all_matches(std::string_view text) const {
    const Impl& impl = *impl_;
    std::vector<std::size_t> rules(impl.rules_without_keywords);
    for_each_complete_group(impl, text, [&](std::size_t rule) { rules.push_back(rule); });
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    return rules;
}

}  // namespace zentavo::services
