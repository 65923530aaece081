#pragma once
// A global-shortcut service without a desktop: it keeps the registrations, logs every call
// ("parse:<text>", "register:<combination>", "unregister:<combination>") and can be told to
// refuse; `press` and `release` play the desktop's part.

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/api/global_shortcut.hpp"

namespace norvel::test {

// "Ctrl+Shift+KeyK" style, in a fixed modifier order.
inline std::string describe(const platform::Accelerator& a) {
    std::string out;
    if (a.modifiers & platform::modifier_control) out += "Ctrl+";
    if (a.modifiers & platform::modifier_alt) out += "Alt+";
    if (a.modifiers & platform::modifier_shift) out += "Shift+";
    if (a.modifiers & platform::modifier_super) out += "Super+";
    return out + std::string(a.key);
}

class FakeGlobalShortcut : public host::GlobalShortcut {
public:
    std::expected<platform::Accelerator, std::string> parse(std::string_view text) override {
        log("parse:" + std::string(text));
        if (refuse_parse.contains(std::string(text))) return std::unexpected(std::string("refused"));
        auto parsed = platform::parse_accelerator(text);
        if (!parsed) return std::unexpected(std::string("not a key combination"));
        return *parsed;
    }
    std::expected<void, std::string> register_shortcut(const platform::Accelerator& a, Handler handler) override {
        if (during_call) during_call();
        log("register:" + describe(a));
        if (refuse_register.contains(describe(a))) return std::unexpected(std::string("taken"));
        std::lock_guard lock(mutex_);
        holders_.push_back({a, std::move(handler)});
        return {};
    }
    std::expected<void, std::string> unregister_shortcut(const platform::Accelerator& a) override {
        if (during_call) during_call();
        log("unregister:" + describe(a));
        if (refuse_unregister.contains(describe(a))) return std::unexpected(std::string("refused"));
        std::lock_guard lock(mutex_);
        auto it = std::find_if(holders_.rbegin(), holders_.rend(), [&](const Holder& h) { return h.accelerator == a; });
        if (it == holders_.rend()) return std::unexpected(std::string("not registered"));
        holders_.erase(std::next(it).base());
        return {};
    }

    // The registered combinations, as describe() writes them, in registration order.
    std::vector<std::string> registered() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& h : holders_) out.push_back(describe(h.accelerator));
        return out;
    }
    // What the desktop does when the user presses or releases a combination: the newest holder's
    // handler is called; false when nothing holds it.
    bool press(std::string_view text) { return deliver(text, host::ShortcutState::pressed); }
    bool release(std::string_view text) { return deliver(text, host::ShortcutState::released); }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::set<std::string> refuse_parse;       // texts
    std::set<std::string> refuse_register;    // combinations, as describe() writes them
    std::set<std::string> refuse_unregister;  // combinations
    std::function<void()> during_call;        // runs inside every register and unregister

private:
    struct Holder {
        platform::Accelerator accelerator;
        Handler handler;
    };
    void log(std::string entry) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(entry));
    }
    bool deliver(std::string_view text, host::ShortcutState state) {
        auto a = platform::parse_accelerator(text);
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(holders_.rbegin(), holders_.rend(),
                                   [&](const Holder& h) { return a && h.accelerator == *a; });
            if (it == holders_.rend()) return false;
            handler = it->handler;
        }
        handler(*a, state);
        return true;
    }

    std::mutex mutex_;
    std::vector<Holder> holders_;
    std::vector<std::string> calls_;
};

}  // namespace norvel::test
