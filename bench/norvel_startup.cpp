// The program as shipped, ended the moment its first page has finished loading, so that its
// start-up can be timed against the bare window's. The hook watches every web view's
// "load-changed" from outside the program; the program itself carries nothing for this.

#include <unistd.h>

#include <webkit2/webkit2.h>

#include "shell/run.hpp"

namespace {

gboolean on_load_changed(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
    if (n_params >= 2 && g_value_get_enum(&params[1]) == WEBKIT_LOAD_FINISHED) _exit(0);
    return TRUE;
}

}  // namespace

int main() {
    GType view_type = WEBKIT_TYPE_WEB_VIEW;
    g_type_class_ref(view_type);  // the signal exists once the class is initialised
    g_signal_add_emission_hook(g_signal_lookup("load-changed", view_type), 0, on_load_changed, nullptr, nullptr);
    norvel::shell::run();
}
