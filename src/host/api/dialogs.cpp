/*
 * Turns the dialog.* page operations into dialog requests and answers each once the user closes
 * its dialog. handle checks the arguments through Args and builds a MessageDialog or FileDialog
 * with defaults filled in. It then moves the call's responder into a completion callback and
 * passes the request to show_message or choose_files, which the backend implements. The answer is
 * therefore sent later from that callback, not when handle returns, while an argument error or an
 * unknown operation is answered at once.
 */
#include "host/api/dialogs.hpp"

#include "host/api/command.hpp"
#include "platform/json_text.hpp"

namespace norvel::host {

namespace {

template <class T>
using Parsed = std::expected<T, std::string>;

// Only `message` is required; the title defaults to empty, and kind and buttons keep the struct's
// info and Ok defaults when absent or null. Words are matched exactly and case-sensitively, so
// "ok" or "Info" are refused with the list of accepted words.
Parsed<MessageDialog> message_request(const Args& args) {
    MessageDialog d;
    auto message = args.string("message");
    if (!message) return std::unexpected(message.error());
    d.message = std::move(*message);
    auto title = args.optional_string("title");
    if (!title) return std::unexpected(title.error());
    d.title = title->value_or("");
    auto kind = args.optional_string("kind");
    if (!kind) return std::unexpected(kind.error());
    if (*kind) {
        if (**kind == "info") d.kind = DialogKind::info;
        else if (**kind == "warning") d.kind = DialogKind::warning;
        else if (**kind == "error") d.kind = DialogKind::error;
        else return std::unexpected(args.error("kind", "expected \"info\", \"warning\" or \"error\""));
    }
    auto buttons = args.optional_string("buttons");
    if (!buttons) return std::unexpected(buttons.error());
    if (*buttons) {
        if (**buttons == "Ok") d.buttons = DialogButtons::ok;
        else if (**buttons == "OkCancel") d.buttons = DialogButtons::ok_cancel;
        else if (**buttons == "YesNo") d.buttons = DialogButtons::yes_no;
        else if (**buttons == "YesNoCancel") d.buttons = DialogButtons::yes_no_cancel;
        else
            return std::unexpected(
                args.error("buttons", "expected \"Ok\", \"OkCancel\", \"YesNo\" or \"YesNoCancel\""));
    }
    return d;
}

// An absent or null `filters` gives an empty list. One bad entry fails the whole request, so no
// partial list is returned. For example, [{"name":"Images","extensions":["png","jpg"]}] gives one
// FileFilter with two extensions.
Parsed<std::vector<FileFilter>> filters(const Args& args) {
    auto list = args.optional_array("filters");
    if (!list) return std::unexpected(list.error());
    std::vector<FileFilter> out;
    if (!*list) return out;
    for (const nlohmann::json& f : **list) {
        // find is used only on objects; a non-object gets its end() instead, so the single check
        // below also covers non-objects.
        auto name = f.is_object() ? f.find("name") : f.end();
        auto extensions = f.is_object() ? f.find("extensions") : f.end();
        if (!f.is_object() || name == f.end() || !name->is_string() || extensions == f.end() || !extensions->is_array())
            return std::unexpected(
                args.error("filters", "each filter is a map with a string `name` and a list `extensions`"));
        FileFilter filter{name->get<std::string>(), {}};
        for (const nlohmann::json& e : *extensions) {
            if (!e.is_string() || e.get_ref<const std::string&>().find('\0') != std::string::npos)
                return std::unexpected(args.error("filters", "an extension is a string without NUL characters"));
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// The title defaults to "Save File" or "Open File". `multiple` and `directory` are read only for
// open; for save they stay false and are not type-checked, even when the page sends them.
Parsed<FileDialog> file_request(const Args& args, bool save) {
    FileDialog d;
    d.save = save;
    auto title = args.optional_string("title");
    if (!title) return std::unexpected(title.error());
    d.title = title->value_or(save ? "Save File" : "Open File");
    auto path = args.optional_path("defaultPath");
    if (!path) return std::unexpected(path.error());
    d.default_path = std::move(*path);
    auto f = filters(args);
    if (!f) return std::unexpected(f.error());
    d.filters = std::move(*f);
    if (!save) {
        auto multiple = args.optional_bool("multiple");
        if (!multiple) return std::unexpected(multiple.error());
        d.multiple = multiple->value_or(false);
        auto directory = args.optional_bool("directory");
        if (!directory) return std::unexpected(directory.error());
        d.directory = directory->value_or(false);
    }
    return d;
}

}  // namespace

void Dialogs::handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) {
    Args args(call);
    if (operation == "message") {
        auto request = message_request(args);
        // Errors are answered at once, before the responder is moved into any callback.
        if (!request) return call.responder.answer(Answer::error(request.error()));
        show_message(call.window_label, std::move(*request),
                     [responder = std::move(call.responder)](std::string button) mutable {
                         responder.answer(Answer::json(nlohmann::json(button).dump()));
                     });
        return;
    }
    if (operation == "open" || operation == "save") {
        auto request = file_request(args, operation == "save");
        if (!request) return call.responder.answer(Answer::error(request.error()));
        // `multiple` is read before the request is moved away, since the callback needs it to
        // choose the shape of its answer.
        bool list = request->multiple;
        choose_files(call.window_label, std::move(*request),
                     [responder = std::move(call.responder), list](std::vector<std::string> paths) mutable {
                         // No paths means the chooser was cancelled and the answer is null, even
                         // with multiple. Otherwise multiple gives the whole list, e.g.
                         // ["/a","/b"], and a single pick gives just the first path as a string,
                         // e.g. "/a".
                         nlohmann::json out;
                         if (list && !paths.empty()) out = paths;
                         else if (!paths.empty()) out = paths.front();
                         responder.answer(Answer::json(platform::json_dump(out)));
                     });
        return;
    }
    // Any other operation name is answered at once with the not-supported text for the call's
    // name.
    call.responder.answer(Answer::error(not_supported_text(call.name)));
}

}  // namespace norvel::host
