#include "platform/ignore_stack.hpp"

#include <span>

namespace norvel::platform {

void IgnoreStack::enter(const IgnoreStack& outer, std::string_view name) {
    innermost_ = outer.innermost_;
    words_.resize(outer.words_.size());
    if (words_.empty()) return;  // no pattern with a "/": nothing to move
    for (const Level* level = innermost_.get(); level; level = level->outer.get()) {
        const std::size_t n = level->rules->position_words();
        level->rules->enter(std::span(outer.words_).subspan(level->offset, n), name,
                            std::span(words_).subspan(level->offset, n));
    }
}

void IgnoreStack::push(Rules rules) {
    const std::size_t offset = words_.size();
    words_.resize(offset + rules->position_words());
    rules->start(std::span(words_).subspan(offset));
    innermost_ = std::make_shared<const Level>(Level{std::move(innermost_), std::move(rules), offset});
}

bool IgnoreStack::excludes(std::string_view name, bool is_dir) const {
    for (const Level* level = innermost_.get(); level; level = level->outer.get()) {
        auto at = std::span(words_).subspan(level->offset, level->rules->position_words());
        auto m = level->rules->match(at, name, is_dir);
        if (m != IgnoreMatch::none) return m == IgnoreMatch::ignore;
    }
    return false;
}

}  // namespace norvel::platform
