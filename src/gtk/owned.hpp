#pragma once
// Owning pointers for the toolkit's objects kept beyond one scope (members, results): each gives its
// object back with the toolkit's own function when it goes. Objects of one scope use GLib's
// g_autoptr and g_autofree instead.

#include <glib-object.h>

#include <memory>

namespace norvel::host::gtk {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// A reference to a GObject of type T.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;
using OwnedMainContext = std::unique_ptr<GMainContext, MainContextUnref>;
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace norvel::host::gtk
