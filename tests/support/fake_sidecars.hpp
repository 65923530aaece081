#pragma once
// A sidecar service without programs: lookups give "<folder>/<name>" (or a set error), each spawn
// plays the events a test scripted, and every command is kept for inspection.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/api/sidecars.hpp"

namespace norvel::test {

class FakeSidecars final : public host::Sidecars {
public:
    // What the next spawn or run does: start and deliver `events` (closing the stream after
    // them), or fail with `spawn_error`.
    struct Script {
        std::vector<platform::ProcessEvent> events;
        std::optional<std::string> spawn_error;
        platform::ProcessOutput output;  // for run
        // What the child would leave behind (an output file, say), done at its start.
        std::function<void(const platform::ProcessSpec&)> effect;
    };

    class Child final : public platform::ChildProcess {
    public:
        explicit Child(FakeSidecars& owner) : owner_(owner) {}
        ~Child() override {
            std::lock_guard lock(owner_.mutex_);
            ++owner_.dropped;
        }
        int pid() const override { return 4242; }
        std::expected<void, platform::ProcessError> write_input(std::string_view bytes) override {
            std::lock_guard lock(owner_.mutex_);
            owner_.input += bytes;
            return {};
        }
        void close_input() override {}
        void kill() override {
            std::lock_guard lock(owner_.mutex_);
            ++owner_.kills;
        }

    private:
        FakeSidecars& owner_;
    };

    std::expected<std::string, std::string> lookup(std::string_view name) override {
        std::lock_guard lock(mutex_);
        looked_up.emplace_back(name);
        if (lookup_error) return std::unexpected(*lookup_error);
        return folder + "/" + std::string(name.substr(name.rfind('/') + 1));
    }

    std::expected<Started, std::string> spawn(const platform::ProcessSpec& command) override {
        Script script = next(command);
        if (script.spawn_error) return std::unexpected(*script.spawn_error);
        if (script.effect) script.effect(command);
        auto [tx, rx] = platform::make_channel<platform::ProcessEvent>();
        for (auto& e : script.events) tx.send(std::move(e));
        return Started{std::make_unique<Child>(*this), std::move(rx)};
    }

    std::expected<platform::ProcessOutput, std::string> run(const platform::ProcessSpec& command) override {
        Script script = next(command);
        if (script.spawn_error) return std::unexpected(*script.spawn_error);
        return script.output;
    }

    // Queues what the next spawn or run does; without a script a run exits 0 with no output.
    void script(Script s) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(s));
    }

    std::string folder = "/opt/norvel";
    std::optional<std::string> lookup_error;
    std::vector<std::string> looked_up;
    std::vector<platform::ProcessSpec> commands;  // every spawn and run, in order
    std::string input;                            // everything written to the children
    int kills = 0;
    int dropped = 0;

private:
    Script next(const platform::ProcessSpec& command) {
        std::lock_guard lock(mutex_);
        commands.push_back(command);
        if (scripts_.empty()) {
            Script ok;
            ok.events.push_back({platform::ProcessEvent::Kind::terminated, {}, {0, {}}});
            ok.output.termination.code = 0;
            return ok;
        }
        Script s = std::move(scripts_.front());
        scripts_.pop_front();
        return s;
    }

    std::mutex mutex_;
    std::deque<Script> scripts_;
};

}  // namespace norvel::test
