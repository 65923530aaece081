/*
 * Builds no application: every call fails with the message that the GTK host is not built yet.
 */
#include "host/api/shell.hpp"

namespace norvel::host {
std::expected<std::unique_ptr<Application>, std::string> build_application(Assembly, context::AppContext) {
    return std::unexpected(std::string("the GTK host is not built yet"));
}
}  // namespace norvel::host
