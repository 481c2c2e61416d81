/* Loads a page in a window of a given size and writes what it shows as a PNG.
 *
 *   quillora_snapshot URL WIDTH HEIGHT OUT.png [options]
 *     --inject FILE   run the script in FILE at document start, before the page's own
 *     --eval JS       after loading, run JS and print "eval: <result>" (repeatable, in order)
 *     --wait MS       pause after loading and after each --eval (default 400)
 *     --full          shoot the whole document instead of the visible part
 *     --storage DIR   keep the engine's storage in DIR (default: a fresh temporary folder)
 *
 * The page's console messages go to standard error. Before it exits it waits
 * until the engine has written the page's storage to disk. Exits 0 when the PNG is
 * written, 1 on a load failure, a script error or a time-out of 30 seconds. */
#include <cairo.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

typedef struct {
    WebKitWebView* view;
    const char* out;
    GPtrArray* evals;
    guint next_eval;
    guint wait_ms;
    gboolean full;
    int status;
} Run;

static void finish(Run* run, int status) {
    run->status = status;
    gtk_main_quit();
}

static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    Run* run = data;
    GError* error = NULL;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
        fprintf(stderr, "snapshot failed: %s\n", error->message);
        g_error_free(error);
        finish(run, 1);
        return;
    }
    cairo_status_t written = cairo_surface_write_to_png(surface, run->out);
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "cannot write %s: %s\n", run->out, cairo_status_to_string(written));
        finish(run, 1);
        return;
    }
    finish(run, 0);
}

static gboolean step(gpointer data);

static void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
    Run* run = data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        fprintf(stderr, "script failed: %s\n", error->message);
        g_error_free(error);
        finish(run, 1);
        return;
    }
    char* text = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_json(value, 0);
    printf("eval: %s\n", text ? text : "null");
    fflush(stdout);
    g_free(text);
    g_object_unref(value);
    g_timeout_add(run->wait_ms, step, run);
}

/* Runs the next --eval, or takes the snapshot when none is left. */
static gboolean step(gpointer data) {
    Run* run = data;
    if (run->next_eval < run->evals->len) {
        const char* js = g_ptr_array_index(run->evals, run->next_eval++);
        webkit_web_view_evaluate_javascript(run->view, js, -1, NULL, NULL, NULL, on_eval, run);
    } else {
        webkit_web_view_get_snapshot(run->view,
                                     run->full ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL, on_snapshot, run);
    }
    return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(((Run*)data)->wait_ms, step, data);
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer data) {
    (void)view;
    (void)event;
    fprintf(stderr, "load failed: %s: %s\n", uri, error->message);
    finish(data, 1);
    return TRUE;
}

static gboolean on_timeout(gpointer data) {
    fprintf(stderr, "timed out\n");
    finish(data, 1);
    return G_SOURCE_REMOVE;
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

/* The network process writes the page's local storage to disk as it shuts
 * down, once the view and its context are gone. A test that starts the page
 * again on the same storage needs that write done, so wait for it (at most
 * 4 seconds). */
static void wait_for_engine_end(void) {
    gint64 until = g_get_monotonic_time() + 4 * G_USEC_PER_SEC;
    while (engine_running() && g_get_monotonic_time() < until) {
        while (g_main_context_iteration(NULL, FALSE)) {}
        g_usleep(20000);
    }
}

static int usage(void) {
    fprintf(stderr, "usage: quillora_snapshot URL WIDTH HEIGHT OUT.png [--inject FILE] [--eval JS]... "
                    "[--wait MS] [--full] [--storage DIR]\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    Run run = {0};
    run.out = argv[4];
    run.evals = g_ptr_array_new();
    run.wait_ms = 400;
    run.status = 1;
    int width = atoi(argv[2]), height = atoi(argv[3]);
    const char* inject = NULL;
    const char* storage = NULL;
    if (width <= 0 || height <= 0) return usage();
    for (int i = 5; i < argc; i++) {
        if (!strcmp(argv[i], "--full")) run.full = TRUE;
        else if (i + 1 >= argc) return usage();
        else if (!strcmp(argv[i], "--inject")) inject = argv[++i];
        else if (!strcmp(argv[i], "--eval")) g_ptr_array_add(run.evals, argv[++i]);
        else if (!strcmp(argv[i], "--wait")) run.wait_ms = (guint)atoi(argv[++i]);
        else if (!strcmp(argv[i], "--storage")) storage = argv[++i];
        else return usage();
    }

    gtk_init(&argc, &argv);
    char* temp = NULL;
    if (!storage) {
        temp = g_dir_make_tmp("quillora-snapshot-XXXXXX", NULL);
        if (!temp) {
            fprintf(stderr, "cannot make a storage folder\n");
            return 1;
        }
        storage = temp;
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", storage,
                                                                     "base-cache-directory", storage, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (inject) {
        char* source = NULL;
        GError* error = NULL;
        if (!g_file_get_contents(inject, &source, NULL, &error)) {
            fprintf(stderr, "cannot read %s: %s\n", inject, error->message);
            return 1;
        }
        WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_free(source);
    }
    run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
    WebKitSettings* settings = webkit_web_view_get_settings(run.view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    GdkRGBA background = {8 / 255.0, 8 / 255.0, 26 / 255.0, 1};
    webkit_web_view_set_background_color(run.view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
    g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load), &run);
    g_signal_connect(run.view, "load-failed", G_CALLBACK(on_load_failed), &run);
    gulong on_destroy = g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    g_timeout_add_seconds(30, on_timeout, &run);
    webkit_web_view_load_uri(run.view, argv[1]);
    gtk_main();

    g_signal_handler_disconnect(window, on_destroy);
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_object_unref(context);
    g_object_unref(data);
    wait_for_engine_end();

    if (temp) {
        char* argv_rm[] = {"rm", "-rf", temp, NULL};
        g_spawn_sync(NULL, argv_rm, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
        g_free(temp);
    }
    return run.status;
}
