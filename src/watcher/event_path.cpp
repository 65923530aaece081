/*
 * Strips the vault's components from the front of an event path, skipping empty ones, then joins
 * what is left with "/". It gives nothing when a component is ".norvel4" or the result ends
 * ".ntmp".
 */
#include "watcher/event_path.hpp"

#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

namespace norvel::watcher {

std::optional<std::string> event_relative_path(const std::filesystem::path& vault,
                                               const std::filesystem::path& absolute) {
    // A trailing "/" shows as an empty last component; it does not change where a path points.
    auto a = absolute.begin(), a_end = absolute.end();
    for (const auto& v : vault) {
        if (v.empty()) continue;
        while (a != a_end && a->empty()) ++a;
        // A path shorter than the vault, or differing in any component, lies outside it.
        if (a == a_end || *a != v) return std::nullopt;
        ++a;
    }
    std::string text;
    for (; a != a_end; ++a) {
        if (a->empty()) continue;
        if (a->native() == ".norvel4") return std::nullopt;
        if (!text.empty()) text.push_back('/');
        text += platform::utf8_lossy(a->native());
    }
    if (text.size() >= 5 && text.ends_with(".ntmp")) return std::nullopt;
    return platform::with_forward_slashes(text);
}

}  // namespace norvel::watcher
