/*
 * Stands in for the host application in tests. Window builds, show, focus and unminimize requests,
 * scripts, exits and emitted events are only recorded. Folder queries answer from optional paths
 * the test sets. GUI work runs at once on the calling thread. One mutex guards the records the
 * overridden methods append, so calls from worker threads can add to them.
 */
#pragma once
// A host without a display: windows are records, events and answers are kept for inspection.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/api/app.hpp"
#include "host/api/call.hpp"

namespace norvel::test {

// One recorded event, kept in the order the host was asked to send them.
struct Emitted {
    std::string target;  // empty: every window
    std::string event;
    std::string payload;
};

class FakeApp : public host::App {
public:
    // The context is built from an asset table with no entries. The table is a function-local
    // static, so it outlives every FakeApp.
    FakeApp() : context_(context::build_app_context(empty_assets())) {}

    host::Status build_window(const context::WindowSpec& spec) override {
        std::lock_guard lock(mutex_);
        // fail_builds is checked first, so a refused build leaves windows and built unchanged.
        if (fail_builds) return std::unexpected(std::string("window could not be built"));
        // A label can be built again only after close_window erases it. built keeps every label in
        // build order, rebuilt labels included.
        if (windows.contains(spec.label))
            return std::unexpected("a window labelled `" + spec.label + "` already exists");
        windows[spec.label] = spec;
        built.push_back(spec.label);
        return {};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows.contains(std::string(label));
    }
    // Each of these appends "op:label" to window_ops and always succeeds. No window needs to
    // exist: focus_window("x") records "focus:x" even when no window x was built.
    host::Status show_window(std::string_view label) override { return record("show", label); }
    host::Status unminimize_window(std::string_view label) override { return record("unminimize", label); }
    host::Status focus_window(std::string_view label) override { return record("focus", label); }
    // When fail_scripts is set, nothing is recorded. Otherwise the entry reads
    // "script:<label>:<script>".
    host::Status evaluate_script(std::string_view label, std::string_view script) override {
        if (fail_scripts) return std::unexpected(std::string("the web view refused the script"));
        return record("script", std::string(label) + ":" + std::string(script));
    }
    void exit(int status) override {
        std::lock_guard lock(mutex_);
        exit_status = status;
    }
    void close_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows.erase(label);
    }

    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events.push_back({"", std::string(event), std::move(payload)});
    }
    void emit_to(std::string_view label, std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events.push_back({std::string(label), std::string(event), std::move(payload)});
    }

    std::expected<std::filesystem::path, std::string> config_dir() override { return dir_or_error(config); }
    std::expected<std::filesystem::path, std::string> cache_dir() override { return dir_or_error(cache); }
    std::expected<std::filesystem::path, std::string> resource_dir() override { return dir_or_error(resources); }

    // The work runs before this call returns, so code under test that posts to the GUI sees its
    // effects right away.
    void run_on_gui(std::function<void()> work) override { work(); }
    const context::AppContext& context() const override { return context_; }
    host::StateStore& state() override { return state_; }
    host::Runtime& runtime() override { return runtime_; }
    host::Services& services() override { return services_; }

    std::map<std::string, context::WindowSpec> windows;
    std::vector<std::string> built;
    std::vector<std::string> window_ops;  // "focus:main", ...
    std::vector<Emitted> events;
    std::optional<std::filesystem::path> config, cache, resources;
    bool fail_builds = false;
    bool fail_scripts = false;
    std::optional<int> exit_status;  // set once exit() was asked for
    host::Services services_;        // tests plug their service fakes in here

private:
    static const context::AssetTable& empty_assets() {
        static const context::AssetTable table{};
        return table;
    }
    host::Status record(const char* op, std::string_view label) {
        std::lock_guard lock(mutex_);
        window_ops.push_back(std::string(op) + ":" + std::string(label));
        return {};
    }
    // Gives the path the test set, or the error "no such folder" when the optional is empty. All
    // three folder queries use it.
    static std::expected<std::filesystem::path, std::string> dir_or_error(
        const std::optional<std::filesystem::path>& p) {
        if (!p) return std::unexpected(std::string("no such folder"));
        return *p;
    }

    // Taken by each method that changes windows, built, window_ops, events or exit_status.
    std::mutex mutex_;
    context::AppContext context_;
    host::StateStore state_;
    host::Runtime runtime_;
};

}  // namespace norvel::test
