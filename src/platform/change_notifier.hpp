#pragma once
// A recursive file-system change notifier on inotify. It watches folder trees, follows folders
// created or moved in later, pairs the two halves of a rename, and hands every report to one
// handler on a reader thread of its own.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace norvel::platform {

enum class ChangeKind {
    create,  // created, or moved in from outside the watched trees
    modify,  // content written
    attrib,  // status changed (permissions, times, links)
    remove,  // removed, or moved out of the watched trees
    rename,  // moved within the watched trees: paths holds the old path, then the new one
};

struct ChangeEvent {
    ChangeKind kind;
    // Absolute paths: the watched folder's path exactly as given, joined with the names below it.
    std::vector<std::filesystem::path> paths;
};

// Something the notifier could not observe: reports may have been lost (queue overflow, watch
// limit, a folder that could not be watched) or the notifier stopped.
struct NotifierError {
    std::string message;
};

using ChangeReport = std::variant<ChangeEvent, NotifierError>;
using ChangeHandler = std::move_only_function<void(ChangeReport)>;

class ChangeWatcher {
public:
    // Starts the reader thread, which calls `handler` with every report in the order it makes
    // them, and releases the handler when it ends.
    static std::expected<std::unique_ptr<ChangeWatcher>, std::string> create(ChangeHandler handler);

    // Watches `folder` (symbolic link followed) and every folder below it (links not followed),
    // including folders created or moved in later.
    std::expected<void, std::string> watch_recursive(const std::filesystem::path& folder);

    // Tells the reader thread to stop and returns without waiting for it.
    ~ChangeWatcher();

    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    struct State;

private:
    explicit ChangeWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace norvel::platform
