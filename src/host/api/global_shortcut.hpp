#pragma once
// System-wide key combinations: the desktop tells the program when one is pressed or released,
// whichever window has the focus.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/accelerator.hpp"

namespace norvel::host {

enum class ShortcutState { pressed, released };

class GlobalShortcut {
public:
    // Called once per press and once per release of the combination (a held key's repeats are
    // neither), on the GUI thread.
    using Handler = std::function<void(const platform::Accelerator&, ShortcutState)>;

    virtual ~GlobalShortcut() = default;

    // The combination a text names, or the reason it names none.
    virtual std::expected<platform::Accelerator, std::string> parse(std::string_view text) = 0;
    // Fails when the desktop will not give the combination to the program (another program
    // holds it, this keyboard has no such key, no way to grab keys on this desktop). Registering
    // a combination that is registered already adds a holder; it stays registered until each
    // holder has unregistered it, and the newest holder's handler is called.
    virtual std::expected<void, std::string> register_shortcut(const platform::Accelerator& accelerator,
                                                               Handler handler) = 0;
    virtual std::expected<void, std::string> unregister_shortcut(const platform::Accelerator& accelerator) = 0;
};

}  // namespace norvel::host
