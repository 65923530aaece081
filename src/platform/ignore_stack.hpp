#pragma once
// The rule files that apply in one folder of a walk, the walk's top folder's first, each with
// where its patterns stand there (see GitignoreRules::enter): a step down costs the rule files
// times the sub-folder's name, so a chain of folders with a rule file each costs about its depth
// times its rules, not its depth times its whole paths.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gitignore.hpp"

namespace norvel::platform {

class IgnoreStack {
public:
    using Rules = std::shared_ptr<const GitignoreRules>;

    // Makes this the stack of the sub-folder `name` of `outer`'s folder (reusing this one's room).
    void enter(const IgnoreStack& outer, std::string_view name);
    // Adds the folder's own rule file.
    void push(Rules rules);
    // Whether the entry `name` of the folder is excluded: the nearest rule file with a matching
    // pattern decides.
    bool excludes(std::string_view name, bool is_dir) const;

private:
    // The rule files, innermost first; shared by the stacks of the folders below.
    struct Level {
        std::shared_ptr<const Level> outer;
        Rules rules;
        std::size_t offset;  // of its position in words_
    };
    std::shared_ptr<const Level> innermost_;
    std::vector<std::uint64_t> words_;
};

}  // namespace norvel::platform
