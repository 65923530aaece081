// Links go to the desktop's default handler through xdg-open, which every Linux desktop has
// and which picks the desktop's own preference (the browser, the mail program, the dialler).

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/services.hpp"

namespace norvel::host::gtk {

namespace {

// xdg-open may stay in the foreground while the program it started runs; whatever it has not
// reported by then counts as handed over.
constexpr guint REPORT_WINDOW_MS = 3000;

struct Launch {
    std::move_only_function<void(Status)> done;
    guint timeout = 0;

    void finish(Status status) {
        if (done) std::exchange(done, nullptr)(std::move(status));
    }
};

class GtkOpener final : public Opener {
public:
    void open_link(std::string_view target, std::move_only_function<void(Status)> done) override {
        std::string link(target);
        gchar* argv[] = {const_cast<gchar*>("xdg-open"), link.data(), nullptr};
        GPid pid = 0;
        g_autoptr(GError) error = nullptr;
        auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
            return done(std::unexpected(fmt::format("could not start xdg-open: {}", error->message)));
        }
        // Shared by the child watch and the timeout; the watch, which always runs, frees it.
        auto* launch = new Launch{std::move(done)};
        launch->timeout = g_timeout_add(
            REPORT_WINDOW_MS,
            +[](gpointer p) -> gboolean {
                auto* launch = static_cast<Launch*>(p);
                launch->timeout = 0;
                launch->finish({});
                return G_SOURCE_REMOVE;
            },
            launch);
        g_child_watch_add(
            pid,
            +[](GPid pid, gint status, gpointer p) {
                auto* launch = static_cast<Launch*>(p);
                if (launch->timeout) g_source_remove(launch->timeout);
                g_autoptr(GError) error = nullptr;
                if (g_spawn_check_wait_status(status, &error)) {
                    launch->finish({});
                } else {
                    launch->finish(
                        std::unexpected(fmt::format("xdg-open could not open the link: {}", error->message)));
                }
                g_spawn_close_pid(pid);
                delete launch;
            },
            launch);
    }
};

}  // namespace

std::unique_ptr<Opener> make_opener(Host&) { return std::make_unique<GtkOpener>(); }

}  // namespace norvel::host::gtk
