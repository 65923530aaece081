#pragma once
// Trees the walker tests share.

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/scratch_folder.hpp"

namespace norvel::test {

// Two levels of folders, an empty one, a link to a folder, a link to a file and a FIFO.
inline void links_tree(const ScratchFolder& t) {
    t.write("a/x.md");
    t.write("a/b/y.md");
    t.write("c.md");
    t.mkdir("empty");
    std::filesystem::create_directory_symlink(t / "a", t / "link-dir");
    std::filesystem::create_symlink(t / "c.md", t / "link-file");
    ::mkfifo((t / "pipe").c_str(), 0644);
}

}  // namespace norvel::test
