// The tray icon through the status-notifier protocol: libayatana-appindicator3 (or the older
// libappindicator3 in its place), loaded at run time so that the program carries no link to it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/services.hpp"
#include "platform/system_error.hpp"
#include "platform/user_folders.hpp"

namespace norvel::host::gtk {

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// The few entry points used, by the library's own signatures.
struct Indicator {
    using New = void* (*)(const char* id, const char* icon_name, int category);
    using SetStatus = void (*)(void* self, int status);
    using SetMenu = void (*)(void* self, GtkMenu* menu);
    using SetIconFull = void (*)(void* self, const char* icon_name, const char* description);
    using SetTitle = void (*)(void* self, const char* title);
    New make = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetIconFull set_icon_full = nullptr;
    SetTitle set_title = nullptr;
};
constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

// The names are tried in this order; when none loads, start-up cannot go on.
Indicator load_indicator() {
    static constexpr const char* NAMES[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                            "libayatana-appindicator3.so", "libappindicator3.so"};
    void* library = nullptr;
    std::string errors;
    for (const char* name : NAMES) {
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library) break;
        const char* why = dlerror();
        errors += '\n';
        errors += why ? why : name;
    }
    if (!library) fatal("Failed to load ayatana-appindicator3 or appindicator3 dynamic library" + errors);
    Indicator in;
    auto symbol = [&](const char* name) {
        void* found = dlsym(library, name);
        if (!found) fatal(fmt::format("the appindicator library has no `{}`", name));
        return found;
    };
    in.make = reinterpret_cast<Indicator::New>(symbol("app_indicator_new"));
    in.set_status = reinterpret_cast<Indicator::SetStatus>(symbol("app_indicator_set_status"));
    in.set_menu = reinterpret_cast<Indicator::SetMenu>(symbol("app_indicator_set_menu"));
    in.set_icon_full = reinterpret_cast<Indicator::SetIconFull>(symbol("app_indicator_set_icon_full"));
    in.set_title = reinterpret_cast<Indicator::SetTitle>(symbol("app_indicator_set_title"));
    return in;
}

// A folder of the program's own, readable by the user alone: in the runtime folder when the
// session has one, else in the cache folder.
std::expected<std::filesystem::path, std::string> icon_folder(Host& host) {
    std::filesystem::path folder;
    auto runtime = platform::runtime_folder();
    if (runtime && std::filesystem::is_directory(*runtime)) {
        folder = *runtime / host.context().config.identifier;
    } else {
        auto cache = host.cache_dir();
        if (!cache) return std::unexpected(cache.error());
        folder = *cache / "tray";
    }
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("cannot make {}: {}", folder.string(), platform::system_error_text(errno)));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(
            fmt::format("cannot restrict {}: {}", folder.string(), platform::system_error_text(errno)));
    return folder;
}

// Writes the icon as a PNG under one fixed name, replaced whole at each start.
std::expected<std::filesystem::path, std::string> write_icon(Host& host, const context::Image& image) {
    auto folder = icon_folder(host);
    if (!folder) return std::unexpected(folder.error());
    std::filesystem::path target = *folder / "tray-icon.png";
    // Two programs starting at once each write a file of their own before the rename.
    std::filesystem::path temporary = *folder / fmt::format("tray-icon.png.{}.tmp", ::getpid());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                           image.height, image.width * 4, nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr)) {
        std::string why = error ? error->message : "unknown error";
        ::unlink(temporary.c_str());
        return std::unexpected("cannot write the tray icon: " + why);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return std::unexpected("cannot write the tray icon: " + platform::system_error_text(err));
    }
    return target;
}

struct TrayClick {
    MenuHandler* handler;
    std::string id;
};

class GtkTray final : public Tray {
public:
    explicit GtkTray(Host& host) : host_(host) {}

    Status create(TrayIcon icon) override {
        if (!host_.on_gui_thread()) return std::unexpected(std::string("the tray icon is made on the GUI thread"));
        if (indicator_) return std::unexpected(std::string("the tray icon exists already"));
        Indicator lib = load_indicator();
        auto file = write_icon(host_, icon.icon);
        if (!file) return std::unexpected(file.error());

        handler_ = std::move(icon.handler);
        GtkWidget* menu = gtk_menu_new();
        for (const MenuEntry& entry : icon.menu) {
            GtkWidget* widget = nullptr;
            if (const auto* text = std::get_if<TextItem>(&entry.value)) {
                widget = gtk_menu_item_new_with_label(text->label.c_str());
                gtk_widget_set_sensitive(widget, text->enabled);
                g_signal_connect_data(
                    widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                        auto* click = static_cast<TrayClick*>(p);
                        if (MenuHandler handler = *click->handler) handler(click->id);
                    }),
                    new TrayClick{&handler_, text->id},
                    +[](gpointer p, GClosure*) { delete static_cast<TrayClick*>(p); }, GConnectFlags(0));
            } else if (std::holds_alternative<Separator>(entry.value)) {
                widget = gtk_separator_menu_item_new();
            } else {
                gtk_widget_destroy(menu);
                return std::unexpected(std::string("the tray menu holds only text items and separators"));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);

        // The id names the item on the bus; the library has no tooltip of its own, so the
        // tooltip is given as the title, which status areas show on hover.
        indicator_ = lib.make("norvel", file->c_str(), CATEGORY_APPLICATION_STATUS);
        if (!indicator_) {
            gtk_widget_destroy(menu);
            return std::unexpected(std::string("the tray icon could not be made"));
        }
        lib.set_icon_full(indicator_, file->c_str(), icon.tooltip.c_str());
        lib.set_title(indicator_, icon.tooltip.c_str());
        lib.set_menu(indicator_, GTK_MENU(menu));
        lib.set_status(indicator_, STATUS_ACTIVE);
        return {};
    }

private:
    Host& host_;
    void* indicator_ = nullptr;  // kept for the rest of the run
    MenuHandler handler_;
};

}  // namespace

std::unique_ptr<Tray> make_tray(Host& host) { return std::make_unique<GtkTray>(host); }

}  // namespace norvel::host::gtk
