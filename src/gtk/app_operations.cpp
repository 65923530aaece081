// The app service of the pages: the application's own facts.

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/page_values.hpp"
#include "gtk/services.hpp"

namespace norvel::host::gtk {

namespace {

class AppOperations final : public ServiceOperations {
public:
    explicit AppOperations(Host& host) : host_(host) {}

    // Matches the operation against fixed names; the first match answers and returns, and any
    // other name gets an error naming the call. The grant entries are not consulted, and each
    // answer is read from the host's configuration when the call arrives.
    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) override {
        const context::AppConfig& config = host_.context().config;
        if (operation == "name") return call.responder.answer(value_answer(config.product_name));
        if (operation == "version") return call.responder.answer(value_answer(config.version));
        if (operation == "identifier") return call.responder.answer(value_answer(config.identifier));
        // Reports the WebKit library version linked at run time, in the form "WebKitGTK
        // major.minor.micro".
        if (operation == "host_version")
            return call.responder.answer(
                value_answer(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                         webkit_get_micro_version())));
        if (operation == "supports_multiple_windows") return call.responder.answer(value_answer(true));
        call.responder.answer(Answer::error(not_supported_text(call.name)));
    }

private:
    // Held by reference, so the host must outlive these operations.
    Host& host_;
};

}  // namespace

// Returned as the generic ServiceOperations, so callers see only handle().
std::unique_ptr<ServiceOperations> make_app_operations(Host& host) { return std::make_unique<AppOperations>(host); }

}  // namespace norvel::host::gtk
