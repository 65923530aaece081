#pragma once
// The rule files that apply in one folder of a walk, the walk's top folder's first, each with
// where its patterns stand there (see GitignoreRules::Position): a step down costs each rule file
// above the sub-folder its name, for the patterns that can still match, so a chain of folders with
// a rule file each costs about its depth times its rules, not its depth times its whole paths.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/gitignore.hpp"

namespace norvel::platform {

class IgnoreStack {
public:
    using Rules = std::shared_ptr<const GitignoreRules>;

    // Makes this (not `outer`) the stack of the sub-folder `name` of `outer`'s folder, reusing
    // this one's room.
    void enter(const IgnoreStack& outer, std::string_view name);
    // Adds the folder's own rule file.
    void push(Rules rules);
    // Whether the entry `name` of the folder is excluded: the nearest rule file with a matching
    // pattern decides.
    bool excludes(std::string_view name, bool is_dir) const;

private:
    struct Level {
        Rules rules;
        GitignoreRules::Position at;
    };
    std::vector<Level> levels_;  // the outermost first
};

}  // namespace norvel::platform
