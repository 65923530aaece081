/*
 * Four host service fakes for tests. Each records the window, request or target it was given in
 * public vectors. It then calls the completion callback before returning, with the answer the test
 * put in the matching field. The process fake counts restarts and always reports failure.
 */
#pragma once
// Fakes of the dialog, notification, opener and process services: they record what they were
// asked and answer what the test set, at once.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/api/dialogs.hpp"
#include "host/api/notifications.hpp"
#include "host/api/opener.hpp"
#include "host/api/process_control.hpp"

namespace norvel::test {

class FakeDialogs : public host::Dialogs {
public:
    // done runs inside show_message with the current button, so a caller's continuation finishes
    // before this returns.
    void show_message(std::string_view window, host::MessageDialog d, host::MessageDone done) override {
        windows.emplace_back(window);
        messages.push_back(std::move(d));
        done(button);
    }
    void choose_files(std::string_view window, host::FileDialog d, host::FilesDone done) override {
        windows.emplace_back(window);
        choosers.push_back(std::move(d));
        done(chosen);
    }
    std::vector<std::string> windows;
    std::vector<host::MessageDialog> messages;
    std::vector<host::FileDialog> choosers;
    std::string button = "Ok";
    std::vector<std::string> chosen;  // empty: cancelled
};

class FakeNotifications : public host::Notifications {
public:
    bool server_present() override { return server; }
    // The notification is recorded before the server check, so a failed send still shows up in
    // sent. Ids are 1, 2, 3… by position in sent.
    void notify(std::string_view window, host::Notification n, host::NotifyDone done) override {
        windows.emplace_back(window);
        sent.push_back(std::move(n));
        if (!server) return done(std::unexpected(std::string("no notification server is running on the session bus")));
        done(static_cast<std::uint32_t>(sent.size()));
    }
    void close(std::uint32_t id) override { closed.push_back(id); }
    bool server = true;
    std::vector<std::string> windows;
    std::vector<host::Notification> sent;
    std::vector<std::uint32_t> closed;
};

class FakeOpener : public host::Opener {
public:
    // done gets outcome, which is success until a test sets an error.
    void open_link(std::string_view target, std::move_only_function<void(host::Status)> done) override {
        opened.emplace_back(target);
        done(outcome);
    }
    std::vector<std::string> opened;
    host::Status outcome;
};

class FakeProcessControl : public host::ProcessControl {
public:
    // Every call is counted and answered with an error, so callers only ever take their failure
    // path.
    host::Status restart() override {
        ++restarts;
        return std::unexpected(std::string("restart failed: not in a test"));
    }
    int restarts = 0;
};

}  // namespace norvel::test
