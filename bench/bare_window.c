/* The peer of the benchmarks: a bare GTK + WebKitGTK window that serves a front-end folder from
 * memory under its own scheme, with the least a page needs to call the native side (a
 * script-message handler with reply, and a scheme path that answers raw bytes).
 *
 *   bare_window WEB_DIR [--exit-on-load] [--automation]
 *
 * --exit-on-load ends the process when the first page has finished loading (start-up figure);
 * --automation lets WebKitWebDriver drive it, as the program does under the same flag. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GHashTable *files; /* "/index.html" -> GBytes */
static gboolean exit_on_load;
static GtkWidget *main_view;

static void read_folder(const char *root, const char *rel) {
    char *dir_path = g_build_filename(root, rel, NULL);
    GDir *dir = g_dir_open(dir_path, 0, NULL);
    if (dir) {
        const char *name;
        while ((name = g_dir_read_name(dir))) {
            char *child_rel = *rel ? g_strconcat(rel, "/", name, NULL) : g_strdup(name);
            char *child = g_build_filename(root, child_rel, NULL);
            if (g_file_test(child, G_FILE_TEST_IS_DIR)) {
                read_folder(root, child_rel);
            } else {
                char *data;
                gsize size;
                if (g_file_get_contents(child, &data, &size, NULL))
                    g_hash_table_insert(files, g_strconcat("/", child_rel, NULL), g_bytes_new_take(data, size));
            }
            g_free(child);
            g_free(child_rel);
        }
        g_dir_close(dir);
    }
    g_free(dir_path);
}

static const char *type_for(const char *path) {
    if (g_str_has_suffix(path, ".html")) return "text/html";
    if (g_str_has_suffix(path, ".css")) return "text/css";
    if (g_str_has_suffix(path, ".js")) return "text/javascript";
    return "application/octet-stream";
}

/* Fills n bytes at out with copies of their first `period` bytes, by doubling copies, the way
 * the program's fixture commands make their answers. */
static void repeat_period(char *out, gsize n, gsize period) {
    for (gsize filled = MIN(period, n); filled < n; filled *= 2) memcpy(out + filled, out, MIN(filled, n - filled));
}

/* Raw bytes for /bench/bytes?n=N, byte i being i mod 251 as the program's fixture answers. */
static GBytes *pattern_bytes(gsize n) {
    guint8 *data = g_malloc(n ? n : 1);
    for (gsize i = 0; i < MIN(n, 251); ++i) data[i] = (guint8)i;
    repeat_period((char *)data, n, 251);
    return g_bytes_new_take(data, n);
}

static void serve(WebKitURISchemeRequest *request, gpointer user_data) {
    (void)user_data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    const char *uri = webkit_uri_scheme_request_get_uri(request);
    GBytes *body = NULL;
    const char *type;
    if (g_strcmp0(path, "/bench/bytes") == 0) {
        const char *q = strstr(uri, "?n=");
        body = pattern_bytes(q ? (gsize)g_ascii_strtoull(q + 3, NULL, 10) : 0);
        type = "application/octet-stream";
    } else {
        const char *key = (!path || !*path || strcmp(path, "/") == 0) ? "/index.html" : path;
        GBytes *found = g_hash_table_lookup(files, key);
        if (!found) found = g_hash_table_lookup(files, "/index.html");
        if (!found) {
            GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        body = g_bytes_ref(found);
        type = type_for(key);
    }
    GInputStream *stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(body));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

/* The JSON text of a file's bytes as an array of numbers: "[37,80,...]". NULL when the file
 * cannot be read. */
static GBytes *file_as_json_array(const char *path) {
    char *data;
    gsize size;
    if (!g_file_get_contents(path, &data, &size, NULL)) return NULL;
    char *json = g_malloc(size * 4 + 2);
    char *at = json;
    *at++ = '[';
    for (gsize i = 0; i < size; ++i) {
        guint8 b = (guint8)data[i];
        if (i) *at++ = ',';
        if (b >= 100) *at++ = (char)('0' + b / 100);
        if (b >= 10) *at++ = (char)('0' + b / 10 % 10);
        *at++ = (char)('0' + b % 10);
    }
    *at++ = ']';
    g_free(data);
    return g_bytes_new_take(json, (gsize)(at - json));
}

/* The message is a command name, optionally followed by a space and an argument. "echo" answers
 * the JSON text "null"; "text N" answers the JSON text of a string of N characters; "array PATH"
 * the JSON text of the file's bytes as an array of numbers; anything else (a call's JSON text)
 * is read and answered "null". The page parses the answer, as it would parse the program's. */
static gboolean on_message(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer user_data) {
    (void)manager;
    (void)user_data;
    char *text = jsc_value_to_string(message);
    JSCContext *ctx = jsc_value_get_context(message);
    JSCValue *answer;
    if (g_str_has_prefix(text, "text ")) {
        static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        gsize n = (gsize)g_ascii_strtoull(text + 5, NULL, 10);
        char *json = g_malloc(n + 3);
        json[0] = '"';
        memcpy(json + 1, alphabet, MIN(n, 36));
        repeat_period(json + 1, n, 36);
        json[n + 1] = '"';
        json[n + 2] = 0;
        answer = jsc_value_new_string(ctx, json);
        g_free(json);
    } else if (g_str_has_prefix(text, "array ")) {
        GBytes *json = file_as_json_array(text + 6);
        answer = json ? jsc_value_new_string_from_bytes(ctx, json) : jsc_value_new_string(ctx, "null");
        if (json) g_bytes_unref(json);
    } else {
        answer = jsc_value_new_string(ctx, "null");
    }
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
    (void)view;
    (void)user_data;
    if (event == WEBKIT_LOAD_FINISHED && exit_on_load) _exit(0);
}

static void on_close(WebKitWebView *view, gpointer window) {
    (void)view;
    gtk_widget_destroy(GTK_WIDGET(window));
}

static GtkWidget *on_create_web_view(WebKitAutomationSession *session, gpointer user_data) {
    (void)session;
    (void)user_data;
    return main_view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer user_data) {
    (void)context;
    (void)user_data;
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare_window");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char **argv) {
    gboolean automation = FALSE;
    const char *web_dir = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--exit-on-load") == 0) exit_on_load = TRUE;
        else if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
        else web_dir = argv[i];
    }
    if (!web_dir) web_dir = BARE_WEB_DIR;

    gtk_init(&argc, &argv);
    files = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
    read_folder(web_dir, "");

    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "norvel", serve, NULL, NULL);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }

    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Norvel");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    main_view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "web-context", context,
                             "is-controlled-by-automation", automation, NULL);
    gtk_container_add(GTK_CONTAINER(window), main_view);
    g_signal_connect(main_view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(main_view, "close", G_CALLBACK(on_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(main_view), "norvel://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
