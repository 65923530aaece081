#pragma once
// Message boxes and file choosers, modal to the window that asked for them.
//
// Page operations (see handle):
//   dialog.message {message, title?, kind?: "info"|"warning"|"error",
//                   buttons?: "Ok"|"OkCancel"|"YesNo"|"YesNoCancel"}  -> the button: "Ok", "Cancel", "Yes", "No"
//   dialog.open    {title?, defaultPath?, filters?: [{name, extensions: [..]}], multiple?, directory?}
//                  -> the chosen path (a list of them with multiple), or null when cancelled
//   dialog.save    {title?, defaultPath?, filters?}  -> the chosen path, or null when cancelled

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/api/services.hpp"

namespace norvel::host {

enum class DialogKind { info, warning, error };
enum class DialogButtons { ok, ok_cancel, yes_no, yes_no_cancel };

struct MessageDialog {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::info;
    DialogButtons buttons = DialogButtons::ok;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileDialog {
    bool save = false;
    std::string title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
};

// The button a message box was closed with: "Ok", "Cancel", "Yes" or "No" (closing the box
// without a button counts as its cancelling one).
using MessageDone = std::move_only_function<void(std::string button)>;
// The chosen paths; none when the chooser was cancelled.
using FilesDone = std::move_only_function<void(std::vector<std::string> paths)>;

class Dialogs : public ServiceOperations {
public:
    // Shown modal to the window `window_label`; `done` runs on the GUI thread.
    virtual void show_message(std::string_view window_label, MessageDialog dialog, MessageDone done) = 0;
    virtual void choose_files(std::string_view window_label, FileDialog dialog, FilesDone done) = 0;

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) override;
};

}  // namespace norvel::host
