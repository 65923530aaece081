#pragma once
// Making page calls against a fake host and waiting for their answers.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "host/api/call.hpp"
#include "shell/dispatch.hpp"
#include "tests/support/fake_app.hpp"

namespace norvel::test {

struct Reply {
    bool dispatched = false;
    host::Answer answer;
    bool answered = false;
    bool ok() const { return answered && answer.kind != host::Answer::Kind::error; }
};

class PromiseResponder : public host::ResponderImpl {
public:
    explicit PromiseResponder(std::promise<host::Answer> p) : promise_(std::move(p)) {}
    void send(host::Answer a) override { promise_.set_value(std::move(a)); }

private:
    std::promise<host::Answer> promise_;
};

inline host::Call make_call(host::App& app, std::string name, host::Payload payload, std::string window,
                            std::future<host::Answer>& answer) {
    std::promise<host::Answer> promise;
    answer = promise.get_future();
    host::Call call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.window_label = std::move(window);
    call.app = &app;
    call.responder = host::Responder(std::make_unique<PromiseResponder>(std::move(promise)));
    return call;
}

// Dispatches a call and waits (up to 30 s) for its answer.
inline Reply dispatch_and_wait(host::App& app, std::string name, host::Payload payload, std::string window) {
    std::future<host::Answer> future;
    host::Call call = make_call(app, std::move(name), std::move(payload), std::move(window), future);
    Reply r;
    r.dispatched = shell::dispatch_command(call);
    if (future.wait_for(std::chrono::seconds(r.dispatched ? 30 : 0)) == std::future_status::ready) {
        try {
            r.answer = future.get();
            r.answered = true;
        } catch (const std::future_error&) {}
    }
    return r;
}

// Dispatches `name` with a JSON payload and waits for the answer.
inline Reply invoke(host::App& app, std::string name, nlohmann::json args = nlohmann::json::object(),
                    std::string window = "main") {
    return dispatch_and_wait(app, std::move(name), host::Payload{std::move(args)}, std::move(window));
}

// Dispatches `name` with a byte body and waits for the answer.
inline Reply invoke_bytes(host::App& app, std::string name, host::Bytes body, std::string window = "main") {
    return dispatch_and_wait(app, std::move(name), host::Payload{std::move(body)}, std::move(window));
}

}  // namespace norvel::test
