// The webview service of the pages: the caller's own web view, which fills its window.

#include "gtk/host.hpp"
#include "gtk/page_values.hpp"
#include "gtk/services.hpp"

namespace norvel::host::gtk {

namespace {

using json = nlohmann::json;

class WebviewOperations final : public ServiceOperations {
public:
    explicit WebviewOperations(Host& host) : host_(host) {}

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) override {
        View* view = host_.view(call.window_label);
        if (!view) return call.responder.answer(Answer::error(no_window_text(call.window_label)));
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view->web_view));
        if (operation == "get_all_webviews") {
            // Every window holds one web view of the same label.
            json list = json::array();
            for (const std::string& label : host_.window_labels())
                list.push_back({{"label", label}, {"windowLabel", label}});
            return call.responder.answer(value_answer(list));
        }
        if (operation == "webview_position") {
            // The web view fills its window.
            return call.responder.answer(value_answer(point(0, 0)));
        }
        if (operation == "webview_size") {
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(view->web_view), &a);
            return call.responder.answer(value_answer(size(a.width * scale, a.height * scale)));
        }
        call.responder.answer(Answer::error(not_supported_text(call.name)));
    }

private:
    Host& host_;
};

}  // namespace

std::unique_ptr<ServiceOperations> make_webview_operations(Host& host) {
    return std::make_unique<WebviewOperations>(host);
}

}  // namespace norvel::host::gtk
