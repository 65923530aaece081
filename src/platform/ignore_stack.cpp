/*
 * Moves each level's pattern positions one folder down, and lets the innermost level with a
 * matching pattern decide an entry.
 */
#include "platform/ignore_stack.hpp"

namespace norvel::platform {

void IgnoreStack::enter(const IgnoreStack& outer, std::string_view name) {
    // Resizing rather than clearing keeps the existing levels' Position objects, so enter()
    // refills them in place.
    levels_.resize(outer.levels_.size());
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        const Level& from = outer.levels_[k];
        levels_[k].rules = from.rules;
        from.rules->enter(from.at, name, levels_[k].at);
    }
}

void IgnoreStack::push(Rules rules) { levels_.push_back({std::move(rules), {}}); }

bool IgnoreStack::excludes(std::string_view name, bool is_dir) const {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        auto m = level->rules->match(level->at, name, is_dir);
        if (m != IgnoreMatch::none) return m == IgnoreMatch::ignore;
    }
    return false;
}

}  // namespace norvel::platform
