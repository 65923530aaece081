/*
 * Finds the page operations of a service from the name a page uses. page_service checks the
 * NORVEL_HOST_SERVICES rows in order and returns the slot of the first row whose page name
 * matches, passed through operations_of. A row whose interface does not convert to
 * ServiceOperations therefore gives null.
 */
#include "host/api/services.hpp"

#include <fmt/format.h>

#include "host/api/dialogs.hpp"
#include "host/api/global_shortcut.hpp"
#include "host/api/menus.hpp"
#include "host/api/notifications.hpp"
#include "host/api/opener.hpp"
#include "host/api/process_control.hpp"
#include "host/api/sidecars.hpp"
#include "host/api/tray.hpp"
#include "host/api/updater.hpp"

namespace norvel::host {

namespace {

// A service that has page operations is one; the others (menus, tray...) never are.
ServiceOperations* operations_of(ServiceOperations* service) { return service; }
// Overload resolution picks this one for a slot whose pointer type does not convert to
// ServiceOperations*.
ServiceOperations* operations_of(const void*) { return nullptr; }

}  // namespace

ServiceOperations* page_service(const Services& services, std::string_view name) {
    // Rows the pages cannot address have an empty page name; refusing an empty name first keeps ""
    // from matching them.
    if (name.empty()) return nullptr;
#define NORVEL_PAGE_SERVICE(page, slot, type, factory) \
    if (name == page) return operations_of(services.slot);
    // The macro expands to one test per row, in table order.
    NORVEL_HOST_SERVICES(NORVEL_PAGE_SERVICE)
#undef NORVEL_PAGE_SERVICE
    return nullptr;
}

std::string not_supported_text(std::string_view command) {
    return fmt::format("{} is not supported on this desktop", command);
}

}  // namespace norvel::host
