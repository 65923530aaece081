#pragma once
// The tests' temporary folder under its first name, whose paths inside come as text; the folder
// itself is ScratchFolder's, the one temporary-folder helper.

#include <string>

#include "tests/support/scratch_folder.hpp"

namespace norvel::test {

class TempDir : public ScratchFolder {
public:
    // A path inside the folder.
    std::string operator/(const std::string& relative) const { return (path() / relative).string(); }
};

}  // namespace norvel::test
