// Message boxes and file choosers as GTK dialogs, modal to the calling window.

#include "gtk/host.hpp"
#include "gtk/services.hpp"

namespace norvel::host::gtk {

namespace {

// Gives nullptr when the label names no view, so the dialog then opens with no parent window.
GtkWindow* parent_of(Host& host, std::string_view label) {
    View* view = host.view(label);
    return view ? view->window : nullptr;
}

// Per-dialog state for the response handler. It is owned by the signal connection and deleted in
// that connection's destroy notify. It keeps the button set so that a cancelling response can
// still be named.
struct MessageState {
    DialogButtons buttons;
    MessageDone done;
};

// Explicit OK, Yes and No responses map straight to their names. Any other response takes the
// box's cancelling name. For example, a yes_no box closed with GTK_RESPONSE_DELETE_EVENT answers
// "No", an ok box answers "Ok", and ok_cancel or yes_no_cancel answer "Cancel".
std::string button_name(DialogButtons buttons, int response) {
    switch (response) {
        case GTK_RESPONSE_OK: return "Ok";
        case GTK_RESPONSE_YES: return "Yes";
        case GTK_RESPONSE_NO: return "No";
        default: break;
    }
    // Escape or the window's close: the box's cancelling answer.
    return buttons == DialogButtons::ok ? "Ok" : buttons == DialogButtons::yes_no ? "No" : "Cancel";
}

// Holds the chooser's completion until it is answered; it is deleted by the connection's destroy
// notify.
struct FileState {
    FilesDone done;
};

// A directory path opens the chooser in that directory. Otherwise the parent folder is used only
// when the path is absolute and that folder exists. A save chooser proposes the base name, and an
// open chooser preselects the file only when it exists. For example, saving to "notes.txt" sets
// only the name, because the relative dirname "." is skipped.
void set_default_path(GtkFileChooser* chooser, const FileDialog& d) {
    if (!d.default_path || d.default_path->empty()) return;
    const std::string& path = *d.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    g_autofree gchar* name = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(path.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
    if (d.save) gtk_file_chooser_set_current_name(chooser, name);
    else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, path.c_str());
}

// Each method shows its dialog and returns at once; the answer comes later through the completion,
// from the dialog's response signal.
class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(Host& host) : host_(host) {}

    void show_message(std::string_view window_label, MessageDialog d, MessageDone done) override {
        GtkMessageType type = d.kind == DialogKind::warning ? GTK_MESSAGE_WARNING
                              : d.kind == DialogKind::error ? GTK_MESSAGE_ERROR
                                                            : GTK_MESSAGE_INFO;
        GtkWindow* parent = parent_of(host_, window_label);
        // GTK_BUTTONS_NONE lets the switch below add the buttons for each set. "%s" keeps the
        // message from being read as a format string.
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            GTK_BUTTONS_NONE, "%s", d.message.c_str());
        GtkDialog* box = GTK_DIALOG(dialog);
        switch (d.buttons) {
            case DialogButtons::ok: gtk_dialog_add_button(box, "_OK", GTK_RESPONSE_OK); break;
            case DialogButtons::ok_cancel:
                gtk_dialog_add_buttons(box, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
                break;
            case DialogButtons::yes_no:
                gtk_dialog_add_buttons(box, "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
                break;
            case DialogButtons::yes_no_cancel:
                gtk_dialog_add_buttons(box, "_Cancel", GTK_RESPONSE_CANCEL, "_No", GTK_RESPONSE_NO, "_Yes",
                                       GTK_RESPONSE_YES, nullptr);
                break;
        }
        // Enter picks Yes for the yes/no sets and OK for the others.
        gtk_dialog_set_default_response(
            box, d.buttons == DialogButtons::yes_no || d.buttons == DialogButtons::yes_no_cancel ? GTK_RESPONSE_YES
                                                                                                 : GTK_RESPONSE_OK);
        gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
        // The state lives until the signal handler is disconnected, which happens when the dialog
        // is destroyed.
        auto* state = new MessageState{d.buttons, std::move(done)};
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                auto* state = static_cast<MessageState*>(p);
                // std::exchange empties done before calling it. The destroy notify that runs when
                // gtk_widget_destroy disconnects the handler then finds it empty, so the caller is
                // answered only once.
                if (state->done) std::exchange(state->done, nullptr)(button_name(state->buttons, response));
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            state,
            [](gpointer p, GClosure*) {
                // A dialog destroyed with its window still answers its call.
                auto* state = static_cast<MessageState*>(p);
                // This runs when no response came first; the caller gets the name for a delete
                // event, for example "Cancel" for an ok_cancel box.
                if (state->done) state->done(button_name(state->buttons, GTK_RESPONSE_DELETE_EVENT));
                delete state;
            },
            GConnectFlags(0));
        gtk_widget_show_all(dialog);
    }

    void choose_files(std::string_view window_label, FileDialog d, FilesDone done) override {
        // save takes precedence over directory, so a request with both set shows a save chooser.
        GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(d.title.c_str(), parent_of(host_, window_label), action,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, d.save ? "_Save" : "_Open",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, d.multiple);
        // Only save choosers ask before overwriting an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, d.save);
        for (const FileFilter& f : d.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& ext : f.extensions) {
                // An extension becomes a glob: "png" gives "*.png", and "*" stays "*" to match
                // every file.
                std::string pattern = ext == "*" ? "*" : "*." + ext;
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
        set_default_path(chooser, d);
        auto* state = new FileState{std::move(done)};
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                auto* state = static_cast<FileState*>(p);
                std::vector<std::string> paths;
                // Only an accepted dialog yields paths; Cancel or Escape answer with an empty
                // list. Each filename in the list is newly allocated, which is why the list is
                // freed with g_free.
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                    for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
                    g_slist_free_full(files, g_free);
                }
                // Cleared before the call, like the message box's done, so the destroy notify does
                // not answer again.
                if (state->done) std::exchange(state->done, nullptr)(std::move(paths));
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            state,
            [](gpointer p, GClosure*) {
                auto* state = static_cast<FileState*>(p);
                // A chooser destroyed without a response answers with an empty list, the same as
                // Cancel.
                if (state->done) state->done({});
                delete state;
            },
            GConnectFlags(0));
        gtk_widget_show_all(dialog);
    }

private:
    Host& host_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(Host& host) { return std::make_unique<GtkDialogs>(host); }

}  // namespace norvel::host::gtk
