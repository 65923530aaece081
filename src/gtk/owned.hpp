#pragma once
// Owning pointers for the toolkit's objects kept beyond one scope (members, results): each gives its
// object back with the toolkit's own function when it goes. Objects of one scope use GLib's
// g_autoptr and g_autofree instead.

#include <glib-object.h>
#include <webkit2/webkit2.h>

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
struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// A reference to a GObject of type T.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;
using OwnedMainContext = std::unique_ptr<GMainContext, MainContextUnref>;
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;
// A reference to the reply of a script message (a boxed type, without a g_autoptr cleanup).
using OwnedReply = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

}  // namespace norvel::host::gtk
