/*
 * Supplies one default-constructed AssetTable that every caller shares.
 */
#include "context/asset_table.hpp"

namespace norvel::context {
const AssetTable& embedded_assets() {
    // Built on the first call; later calls return this same object.
    static const AssetTable table{};
    return table;
}
}  // namespace norvel::context
