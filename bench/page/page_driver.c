/* Opens a page in a WebKitGTK window with a given storage folder and a script
 * run at document start, waits until that script reports that it is done and
 * prints what it found.
 *
 *   page_driver URL STORAGE_DIR SCRIPT_FILE [LIMIT_S]
 *
 * The script sets window.__bench = {done: true, result: ...} when it has
 * finished; the driver asks every 100 ms and prints the result's JSON text as
 * one line "result: <json>". Exits 0 when a result came, 1 when the load
 * failed or nothing came within LIMIT_S seconds (default 180). Before it
 * exits it waits until the engine has written the page's storage to disk, so
 * that the next run on the same folder finds it. */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

enum { POLL_MS = 100 };

typedef struct {
    WebKitWebView* view;
    gint64 deadline;
    gboolean loaded;
    int status;
} Run;

static void finish(Run* run, int status) {
    run->status = status;
    gtk_main_quit();
}

static gboolean poll(gpointer data);

static void on_result(GObject* source, GAsyncResult* result, gpointer data) {
    Run* run = data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        fprintf(stderr, "reading the result failed: %s\n", error->message);
        g_error_free(error);
        finish(run, 1);
        return;
    }
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        printf("result: %s\n", text);
        fflush(stdout);
        g_free(text);
        g_object_unref(value);
        finish(run, 0);
        return;
    }
    g_object_unref(value);
    if (g_get_monotonic_time() > run->deadline) {
        fprintf(stderr, "no result before the time limit\n");
        finish(run, 1);
        return;
    }
    g_timeout_add(POLL_MS, poll, run);
}

static gboolean poll(gpointer data) {
    Run* run = data;
    webkit_web_view_evaluate_javascript(run->view,
                                        "window.__bench && __bench.done ? JSON.stringify(__bench.result) : null", -1,
                                        NULL, NULL, NULL, on_result, run);
    return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    Run* run = data;
    if (event == WEBKIT_LOAD_COMMITTED && !run->loaded) {
        run->loaded = TRUE;
        g_timeout_add(POLL_MS, poll, run);
    }
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer data) {
    (void)view;
    (void)event;
    fprintf(stderr, "load failed: %s: %s\n", uri, error->message);
    finish(data, 1);
    return TRUE;
}

/* Whether one of the engine's helper processes that this process started is
 * still running (not yet a zombie). */
static gboolean engine_running(void) {
    gboolean found = FALSE;
    DIR* proc = opendir("/proc");
    if (!proc) return FALSE;
    struct dirent* entry;
    while (!found && (entry = readdir(proc))) {
        char path[300], line[512];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        if (fgets(line, sizeof line, f)) {
            char* open = strchr(line, '(');
            char* close = strrchr(line, ')');
            char state = 0;
            long ppid = 0;
            if (open && close && sscanf(close + 1, " %c %ld", &state, &ppid) == 2)
                found = ppid == (long)getpid() && state != 'Z' && !strncmp(open + 1, "WebKit", 6);
        }
        fclose(f);
    }
    closedir(proc);
    return found;
}

/* The network process writes local storage to disk as it shuts down. */
static void wait_for_engine_end(void) {
    gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (engine_running() && g_get_monotonic_time() < until) {
        while (g_main_context_iteration(NULL, FALSE)) {}
        g_usleep(20000);
    }
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: page_driver URL STORAGE_DIR SCRIPT_FILE [LIMIT_S]\n");
        return 2;
    }
    int limit_s = argc == 5 ? atoi(argv[4]) : 180;
    char* source = NULL;
    GError* error = NULL;
    if (!g_file_get_contents(argv[3], &source, NULL, &error)) {
        fprintf(stderr, "cannot read %s: %s\n", argv[3], error->message);
        return 1;
    }
    gtk_init(&argc, &argv);
    Run run = {0};
    run.status = 1;
    run.deadline = g_get_monotonic_time() + (gint64)limit_s * G_USEC_PER_SEC;

    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", argv[2], "base-cache-directory", argv[2], NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
    run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(run.view), TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
    g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load), &run);
    g_signal_connect(run.view, "load-failed", G_CALLBACK(on_load_failed), &run);
    gulong on_destroy = g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(run.view, argv[1]);
    gtk_main();

    g_signal_handler_disconnect(window, on_destroy);
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_object_unref(context);
    g_object_unref(data);
    wait_for_engine_end();
    return run.status;
}
