#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/api/application.hpp"
#include "platform/allocator.hpp"
#include "platform/fatal.hpp"
#include "shell/dispatch.hpp"
#include "shell/setup_app.hpp"

namespace norvel::shell {

namespace {

using platform::fatal;

// Builds the application context on a thread of its own with an 8 MiB stack.
context::AppContext build_context_on_thread() {
    struct Job {
        std::optional<context::AppContext> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    auto body = +[](void* p) -> void* {
        pthread_setname_np(pthread_self(), "build-app-ctx");
        static_cast<Job*>(p)->result = context::build_app_context(context::embedded_assets());
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result) fatal("the application context could not be built");
    return std::move(*job.result);
}

}  // namespace

void run() {
    platform::map_large_blocks_alone();
    host::Assembly assembly;
    using host::Service;
    assembly.services = {Service::menus,
                         Service::tray,
                         Service::sidecars,
                         Service::dialogs,
                         Service::opener,
                         Service::global_shortcut,
                         Service::notifications,
                         Service::process,
                         Service::updater,
                         Service::window_operations,
                         Service::webview_operations,
                         Service::event_operations,
                         Service::app_operations,
                         Service::path_operations};
    assembly.command_handler = [](host::Call& call) { return dispatch_command(call); };
    assembly.knows_command = [](std::string_view name) { return command_index().find(name) != nullptr; };
    assembly.setup = [](host::App& app) { return setup_app(app); };

    // A command table with a name registered twice stops the program before any window opens.
    command_index();
    context::AppContext context = build_context_on_thread();

    auto application = host::build_application(std::move(assembly), std::move(context));
    if (!application) fatal("error while building the application: " + application.error());
    int status = (*application)->run();
    // The process ends here with its watch, shortcut and worker threads still running: no exit
    // handler or static destructor may run under them, so only the standard streams are flushed.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace norvel::shell
