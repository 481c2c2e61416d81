// The language and direction of GTK's own widgets (the file dialogs' places,
// labels and messages). GTK takes its strings from its gettext catalog
// ("gtk30") for the process's language list; a learner whose desktop runs in
// another language still gets the Hebrew dialogs that fit the page, as long
// as the system has GTK's Hebrew catalog.
#include <clocale>
#include <cstdlib>

#include "webview_gtk.h"

namespace quillora::webview {

namespace {

bool has_gtk_catalog(const std::string& language) {
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        gchar* mo = g_build_filename(*dir, "locale", language.c_str(), "LC_MESSAGES", "gtk30.mo", nullptr);
        const bool found = g_file_test(mo, G_FILE_TEST_IS_REGULAR);
        g_free(mo);
        if (found) return true;
    }
    return false;
}

}  // namespace

void choose_toolkit_language(const std::string& language) {
    if (language.empty() || !has_gtk_catalog(language)) return;
    // The locale is set here rather than by gtk_init, so that the language
    // list below is in force: gettext ignores it under the plain "C" locale,
    // and "C.UTF-8" translates nothing else.
    gtk_disable_setlocale();
    std::setlocale(LC_ALL, "");
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || g_strcmp0(messages, "C") == 0 || g_strcmp0(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    const char* list = std::getenv("LANGUAGE");
    std::string wanted = language;
    if (list && *list) {
        if (std::string(list).rfind(language + ":", 0) == 0 || language == list) return;
        wanted += std::string(":") + list;
    }
    // Set on the main thread before GTK or any other thread starts.
    setenv("LANGUAGE", wanted.c_str(), 1);
}

void choose_toolkit_direction(bool right_to_left) {
    if (right_to_left) gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
}

}  // namespace quillora::webview
