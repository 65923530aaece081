#pragma once
// Making a window and its web view (window.cpp).

#include "gtk/host.hpp"

namespace norvel::host::gtk {

// Makes the window and its web view for a reserved label and loads its page.
Status make_window(Host& host, const context::WindowSpec& spec);
// The menu bar of a main window built after the menu was set (menus.cpp).
void add_menu_bar(Host& host, View& view);

}  // namespace norvel::host::gtk
