#pragma once
// Paths below a folder held open, resolved through handles only. A path string handed to the
// system is resolved again at every call, so a folder that another program swaps for a symbolic
// link between a check and the step that follows it would lead that step somewhere else. Here the
// folder is opened once, each component is opened relative to the folder before it, and a step
// acts on the handle of the folder that holds its entry (openat, mkdirat, unlinkat, renameat2).
//
// Symbolic links met on the way are followed while they stay below the held folder, relative and
// absolute ones alike (an absolute target is measured against the folder's canonical path); one
// that leads out of it, nowhere, or round in a loop is refused with LEADS_OUTSIDE and never
// followed. A component that turns into a link after it was looked at is refused the same way.

#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/file_system.hpp"

namespace norvel::platform {

inline constexpr std::string_view LEADS_OUTSIDE = "the path leads outside the held folder";
bool leads_outside(const SystemError& error);

// A folder held open for the length of one task.
class HeldFolder {
public:
    // Opens `path` following its links; `path` may name a file, whose "entries" then fail with
    // ENOTDIR as the system would report them.
    static SysResult<HeldFolder> open(const std::string& path);

    int fd() const { return fd_.get(); }
    // The folder's canonical path, read from its handle the first time it is needed.
    SysResult<std::string> canonical() const;

private:
    UniqueFd fd_;
    std::string path_;
    mutable std::string canonical_;
};

// An entry a path names below a held folder: the folders that lead to it (handles, outermost
// first; none when it lies directly in the held folder) and its name in the last of them. The
// name is the path's last component as written, a trailing "/" kept so that the system still
// demands a folder there; "." when the path names its folder itself.
class EntryAt {
public:
    int dir() const;  // the handle of the folder holding the entry
    const std::string& name() const { return name_; }
    // The same folder with another name in it.
    EntryAt sibling(std::string name) const;

private:
    friend class BeneathWalk;
    const HeldFolder* root_ = nullptr;
    std::vector<std::pair<UniqueFd, std::string>> dirs_;
    std::string name_;
};

// Folders made on the way to an entry, so that a failed task can remove them again.
class MadeFolders {
public:
    bool empty() const { return made_.empty(); }
    // Removes them innermost first; folders that are no longer empty stay.
    void remove();
    // Flushes the folders that hold them, so that they last.
    SysResult<> sync_parents() const;

private:
    friend class BeneathWalk;
    std::vector<std::pair<UniqueFd, std::string>> made_;  // (holding folder, name)
};

// Resolves every component of `relative` but the last, following links that stay below the held
// folder. When the last component is a link it must lead, through any further links, to an
// existing entry below the folder; it is not followed. With `made`, missing folders on the way
// are made (0777 less the umask) as mkdir -p would: a file in the way of the innermost one
// fails with EEXIST, one further up with ENOTDIR.
SysResult<EntryAt> locate_beneath(const HeldFolder& root, std::string_view relative, MadeFolders* made = nullptr);

// Opens what the entry names, following a final link that stays below the held folder. `flags`
// as for open(2); O_PATH gives a handle for fstat. O_NOFOLLOW is implied for the last step.
SysResult<UniqueFd> open_entry(const EntryAt& entry, int flags);
// The status of what the entry names, a final link followed.
SysResult<struct stat> entry_status(const EntryAt& entry);

// The canonical path of what the entry names (a final link followed), read from its handle.
SysResult<std::string> entry_canonical(const EntryAt& entry);

// Opens `relative` below the held folder as open_entry would, in one openat2 call with
// RESOLVE_BENEATH where the system has it and no link needs a closer look.
SysResult<UniqueFd> open_beneath(const HeldFolder& root, std::string_view relative, int flags);

// Opens `relative` below the folder handle `dir` when no component is a symbolic link (ELOOP
// otherwise): for paths that a walk which never follows links has found.
SysResult<UniqueFd> open_without_links(int dir, std::string_view relative, int flags);

// The folders of many paths below one folder handle, each opened as open_without_links would and
// kept while the next path lies in the same folder (paths from a walk come grouped by folder).
class FolderCursor {
public:
    explicit FolderCursor(int root) : root_(root) {}
    // The handle of the folder holding `relative`'s last component (-1 when it cannot be opened
    // without following a link), and that component, which points into `relative`.
    std::pair<int, const char*> holder(const std::string& relative) { return holder_of(relative); }
    std::pair<int, const char*> holder(const std::pmr::string& relative) { return holder_of(relative); }

private:
    // `relative` is a string's whole text, so a NUL follows it.
    std::pair<int, const char*> holder_of(std::string_view relative);

    int root_;
    std::string path_;
    UniqueFd folder_;
    bool valid_ = false;
};

// renameat2 that never replaces an existing entry (EEXIST), even one that appeared after the
// caller looked; a file system without the flag is checked just before a plain rename.
SysResult<> rename_no_replace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Whether openat2 is tried at all; off, every path takes the walk that systems without it get
// (for tests of that walk).
void use_openat2(bool enabled);

// Flushes the folder `dir` names (through a handle opened for reading: fsync fails on a path handle).
SysResult<> sync_folder(int dir);

}  // namespace norvel::platform
