#include "context/app_context.hpp"

namespace norvel::context {

WindowSpec main_window_spec() {
    WindowSpec w;
    w.label = "main";
    w.page = "index.html";
    w.title = "Norvel";
    w.inner_size = Size{1100, 720};
    w.min_inner_size = Size{720, 480};
    w.create_at_start = true;
    w.keyboard_zoom = false;
    w.file_drop = true;
    w.private_browsing = false;
    return w;
}

AppContext build_app_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.config.product_name = "Norvel";
    ctx.config.version = "0.7.0";
    ctx.config.identifier = NORVEL_IDENTIFIER;
    ctx.config.windows = {main_window_spec()};
    ctx.assets = &assets;
    return ctx;
}

}  // namespace norvel::context
