/*
 * Implements the path service and the text path arithmetic it relies on. handle answers each call
 * at once with the result of run. run reads the call's arguments, maps folder names to folders and
 * returns strings as JSON. The free functions normalize, join and split paths purely as strings,
 * and join_paths always normalizes its result.
 */
#include "host/path_operations.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "host/folders.hpp"
#include "platform/json_text.hpp"
#include "platform/user_folders.hpp"

namespace norvel::host {

namespace {

std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::expected<std::filesystem::path, std::string> base_folder(platform::XdgBase base) {
    auto folder = platform::xdg_base_folder(base);
    if (!folder) return std::unexpected(fmt::format("no home folder to find {} in", platform::xdg_home_fallback(base)));
    return *folder;
}

std::expected<std::filesystem::path, std::string> directory(App& app, std::string_view name) {
    const std::string& id = app.context().config.identifier;
    if (name == "home") {
        auto home = platform::home_folder();
        if (!home) return std::unexpected(std::string("no home folder"));
        return *home;
    }
    if (name == "temp") return platform::temp_folder();
    if (name == "config") return base_folder(platform::XdgBase::config);
    if (name == "cache") return base_folder(platform::XdgBase::cache);
    if (name == "data") return base_folder(platform::XdgBase::data);
    if (name == "appConfig") return app.config_dir();
    if (name == "appCache") return app.cache_dir();
    // appData and appLocalData resolve to the same folder: the data base folder followed by the
    // identifier. appConfig and appCache come from the App instead.
    if (name == "appData" || name == "appLocalData") return app_folder(platform::XdgBase::data, id);
    if (name == "resource") return app.resource_dir();
    return std::unexpected(
        fmt::format("unknown directory `{}`: expected home, temp, config, cache, data, appConfig, appCache, appData, "
                    "appLocalData or resource",
                    name));
}

std::string current_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // If the working folder cannot be read, this falls back to "/", so resolve still returns an
    // absolute path.
    return ec ? std::string("/") : cwd.string();
}

Answer text(const std::string& s) { return Answer::json(platform::json_dump(s)); }

class PathOperations final : public ServiceOperations {
public:
    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) override {
        call.responder.answer(run(operation, call));
    }

private:
    static Answer run(std::string_view op, Call& call) {
        Args args(call);
        if (op == "resolve_directory") {
            auto name = args.string("directory");
            if (!name) return Answer::error(name.error());
            auto sub = args.optional_path("path");
            if (!sub) return Answer::error(sub.error());
            auto folder = directory(*call.app, *name);
            if (!folder) return Answer::error(folder.error());
            std::vector<std::string> parts{folder->string()};
            // The optional sub-path goes after the folder and is normalized by join_paths. For
            // example, "a/./b" under config gives "<config>/a/b".
            if (*sub) parts.push_back(**sub);
            return text(join_paths(parts));
        }
        if (op == "resolve" || op == "join") {
            auto parts = args.strings("paths");
            if (!parts) return Answer::error(parts.error());
            // Both resolve and join refuse the whole call if any part holds a NUL character.
            for (const std::string& p : *parts)
                if (p.find('\0') != std::string::npos)
                    return Answer::error(args.error("paths", "a path may not hold a NUL character"));
            if (op == "join") return text(join_paths(*parts));
            // From the right, up to the first absolute path; relative to the working folder.
            std::vector<std::string> used;
            bool absolute = false;
            // Walks from the right, prepending each non-empty part, and stops after the first
            // absolute one. ["a", "/b", "c"] gives "/b/c". ["a", "b"] with working folder /w gives
            // "/w/a/b".
            for (auto it = parts->rbegin(); it != parts->rend() && !absolute; ++it) {
                if (it->empty()) continue;
                used.insert(used.begin(), *it);
                absolute = (*it)[0] == '/';
            }
            if (!absolute) used.insert(used.begin(), current_folder());
            // join_paths keeps a trailing slash and resolve strips it, so "/a/" resolves to "/a".
            return text(std::string(strip_trailing_slashes(join_paths(used))));
        }
        auto path = args.path("path");
        if (!path) return Answer::error(path.error());
        if (op == "normalize") return text(normalize_path(*path));
        if (op == "dirname") return text(path_dirname(*path));
        if (op == "extname") return text(path_extname(*path));
        // Only a leading '/' counts, so an empty path is not absolute.
        if (op == "is_absolute") return Answer::json(!path->empty() && (*path)[0] == '/' ? "true" : "false");
        if (op == "basename") {
            auto ext = args.optional_string("ext");
            if (!ext) return Answer::error(ext.error());
            // Without an ext argument, no suffix is removed.
            return text(path_basename(*path, ext->value_or("")));
        }
        // An unknown operation gets here only after a path argument was read successfully. Without
        // one, the path error is answered instead.
        return Answer::error(not_supported_text(call.name));
    }
};

}  // namespace

std::unique_ptr<ServiceOperations> make_path_operations(App&) { return std::make_unique<PathOperations>(); }

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    bool absolute = path.front() == '/';
    bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    // The condition at <= size lets the empty segment after a trailing '/' be visited; the check
    // below then skips it.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." cancels the previous real segment. At the start of an absolute path it is
            // dropped, so "/.." gives "/". In a relative path it is kept and can stack: "a/../.."
            // gives "..".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // A relative path that cancels out entirely, such as "a/.." or "a/../", gives "." rather than
    // an empty string.
    if (out.empty()) return ".";
    // The trailing slash comes back only where it adds something: "/a/b/" stays "/a/b/", but "/"
    // does not become "//".
    if (trailing && out != "/") out += '/';
    return out;
}

std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& p : parts) {
        // Empty parts add no separator. A later absolute part is appended rather than starting
        // over, so ["a", "/b"] gives "a/b".
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return normalize_path(joined);
}

std::string path_dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // When the only slash left is the first character, as in "/a", the parent is the root.
    if (slash == 0) return "/";
    // Slashes are stripped before the cut and after it. So "/a/b/" gives "/a", and "a//b" gives
    // "a" rather than "a/".
    return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string path_basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    // The root has no base name.
    if (path == "/") return "";
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The suffix is cut only when something is left of the name. basename("a.txt", ".txt") gives
    // "a", but basename(".txt", ".txt") stays ".txt".
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
    return std::string(name);
}

std::string path_extname(std::string_view path) {
    std::string name = path_basename(path);
    std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".bashrc" gives "". Otherwise the last
    // dot wins: "a.tar.gz" gives ".gz" and "a." gives ".".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

}  // namespace norvel::host
