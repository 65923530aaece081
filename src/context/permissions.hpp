#pragma once
// Permission tables of the host services, resolved per window group.

#include <string>
#include <string_view>

namespace norvel::context {

struct PermissionTables {
    // Filled by the permission tables unit; empty until it is built.
};

}  // namespace norvel::context
