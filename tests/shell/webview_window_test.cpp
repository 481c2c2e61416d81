// The window as desktop software, on real WebKitGTK with real input through
// the X server: the page's process ending, the engine's menu, the clipboard,
// the window's keys, the page's zoom keys, the dark variant, and the page's
// downloads and file choices.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "shell/selftest.h"
#include "shell/webview.h"
#include "tests/support/test_files.h"
#include "tests/support/webview_host.h"
#include "tests/support/x_window.h"
#include "base/failure.h"

namespace quillora {
namespace {

namespace wv = webview;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::ExternalLog;
using test::file_url;
using test::host_window;
using test::poll_page;
using test::TempDir;
namespace fs = std::filesystem;

// Runs fn on the window's (main) thread and waits for it.
template <typename F>
auto on_gtk(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = new std::packaged_task<R()>(std::move(fn));
    auto result = task->get_future();
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* t = static_cast<std::packaged_task<R()>*>(data);
            (*t)();
            delete t;
            return G_SOURCE_REMOVE;
        },
        task);
    return result.get();
}

// The engine's web processes started by this process, by their name.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        size_t close_at = line.rfind(')');
        std::string name = line.substr(line.find('(') + 1, close_at - line.find('(') - 1);
        char state = 0;
        long ppid = 0;
        sscanf(line.c_str() + close_at + 1, " %c %ld", &state, &ppid);
        if (ppid == getpid() && state != 'Z' && name.rfind("WebKitWebProces", 0) == 0) out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// The window's log lines, waited for by their text.
struct Lines {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

    std::function<void(const std::string&)> recorder() {
        return [this](const std::string& l) {
            {
                std::lock_guard lk(lock);
                lines.push_back(l);
            }
            changed.notify_all();
        };
    }
    size_t count(const std::string& line) {
        std::lock_guard lk(lock);
        return std::count(lines.begin(), lines.end(), line);
    }
    bool wait_count(const std::string& line, size_t n, double timeout_s) {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, std::chrono::duration<double>(timeout_s),
                                [&] { return size_t(std::count(lines.begin(), lines.end(), line)) >= n; });
    }
    std::vector<std::string> copy() {
        std::lock_guard lk(lock);
        return lines;
    }
};

struct Fixture {
    TempDir dir{"quillora-window"};
    ExternalLog external;
    Lines log;

    std::string page(const std::string& html) {
        test::write_text_file(dir.path / "page.html", html);
        return file_url(dir.path / "page.html");
    }
    wv::WindowOptions options(std::string url, bool hidden = true) {
        wv::WindowOptions o;
        o.title = "window test";
        o.url = std::move(url);
        o.width = 640;
        o.height = 480;
        o.hidden = hidden;
        o.text_select = false;
        o.background = "#08081A";
        o.open_external = external.recorder();
        o.log = log.recorder();
        return o;
    }
    wv::RunOptions run() {
        wv::RunOptions r;
        r.storage = dir.path / "storage";
        return r;
    }
};

// The window's X id, once it shows.
std::string shown_window() {
    auto x = test::find_window(getpid(), 20);
    if (!x) throw std::runtime_error("the window did not show");
    return x->id;
}

const char* COUNTING_PAGE =
    "<!doctype html><title>Quillora study</title><script>"
    "localStorage.setItem('loads', String(Number(localStorage.getItem('loads') || 0) + 1));"
    "</script><p>study</p>";

TEST(WebviewProcessEnd, PageComesBackTwiceThenTheWindowShowsTheMessage) {
    Fixture f;
    const std::string ended = "page: web process ended (crashed) \u2014 reloading";
    wv::WindowOptions o = f.options(f.page(COUNTING_PAGE));
    o.bridge = {{"ping", [] { return json("pong"); }}};
    o.page_lost = "\u05dc\u05d0 \u05e0\u05d9\u05ea\u05df \u05dc\u05d4\u05e6\u05d9\u05d2 \u2014 log at /x/vesk.log";
    wv::Window* w = wv::create_window(o);
    std::vector<std::string> loads, answers, titles;
    std::string after_give_up;
    std::string shown_text;
    bool view_gone = false;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        for (int end = 1; end <= 2; ++end) {
            auto pids = web_processes();
            ASSERT_EQ(pids.size(), 1u) << "end " << end;
            ::kill(pids[0], SIGKILL);
            ASSERT_TRUE(f.log.wait_count(ended, end, 10)) << "end " << end;
            // What the self-test's page wait does: read the title until it
            // matches, with failures in between counted as tries.
            std::optional<std::string> title;
            for (int i = 0; i < 60 && !(title && title->find("Quillora") != std::string::npos); ++i) {
                try {
                    title = wv::eval(w, "document.title");
                } catch (const Failure&) {
                }
                std::this_thread::sleep_for(250ms);
            }
            titles.push_back(title.value_or("none"));
            loads.push_back(poll_page(w, "localStorage.getItem('loads')", 10).value_or("none"));
            wv::eval(w, "window.__a = null; window.quillora.ping().then(v => window.__a = v); null");
            answers.push_back(poll_page(w, "window.__a", 10).value_or("none"));
        }
        auto pids = web_processes();
        ASSERT_EQ(pids.size(), 1u);
        ::kill(pids[0], SIGKILL);
        // The message replaces the page; scripts then fail.
        for (int i = 0; i < 100 && shown_text.empty(); ++i) {
            shown_text = on_gtk([] {
                std::string text;
                GList* tops = gtk_window_list_toplevels();
                for (GList* t = tops; t; t = t->next) {
                    GtkWidget* child = GTK_IS_BIN(t->data) ? gtk_bin_get_child(GTK_BIN(t->data)) : nullptr;
                    if (child && GTK_IS_LABEL(child)) text = gtk_label_get_text(GTK_LABEL(child));
                }
                g_list_free(tops);
                return text;
            });
            std::this_thread::sleep_for(100ms);
        }
        try {
            wv::eval(w, "1");
        } catch (const Failure& e) {
            after_give_up = e.message;
        }
        view_gone = web_processes().empty();
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"Quillora study", "Quillora study"}));
    EXPECT_EQ(loads, (std::vector<std::string>{"2", "3"})) << "each reload keeps the page's storage";
    EXPECT_EQ(answers, (std::vector<std::string>{"pong", "pong"}));
    EXPECT_EQ(f.log.count(ended), 2u);
    EXPECT_EQ(f.log.count("page: web process ended (crashed) for the 3rd time within 60 s \u2014 not reloading"), 1u)
        << ::testing::PrintToString(f.log.copy());
    EXPECT_EQ(shown_text, o.page_lost);
    EXPECT_NE(after_give_up.find("the page cannot be shown"), std::string::npos) << after_give_up;
    EXPECT_TRUE(view_gone) << "no new web process after giving up";
}

TEST(WebviewProcessEnd, SelftestPageWaitRunsOnThroughACrash) {
    // The page names itself only after a while; its process ends before
    // that. The driver's wait goes on, and the probe runs in the reloaded page.
    Fixture f;
    wv::Window* w = wv::create_window(f.options(
        f.page("<!doctype html><title>starting</title>"
               "<script>setTimeout(() => { document.title = 'Quillora'; }, 2500);</script>")));
    SelftestResult result;
    host_window(
        w, f.run(),
        [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            std::thread driver(selftest, w, std::ref(result), f.dir.path / "no-keys.txt", SelftestWaits{});
            std::this_thread::sleep_for(500ms);
            auto pids = web_processes();
            if (pids.size() == 1) ::kill(pids[0], SIGKILL);
            driver.join();
            EXPECT_EQ(pids.size(), 1u);
        },
        180);
    EXPECT_EQ(f.log.count("page: web process ended (crashed) \u2014 reloading"), 1u);
    std::lock_guard lk(result.lock);
    EXPECT_EQ(result.why.rfind("page did not load", 0), std::string::npos) << result.why;
    EXPECT_EQ(result.detail.value("title", ""), "Quillora") << result.detail.dump();
}

TEST(WebviewInput, RightClickShowsNoEngineMenuButThePageSeesIt) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(
        f.page("<!doctype html><title>menu</title><body style='height:100vh;margin:0'>"
               "<script>window.menus = 0; addEventListener('contextmenu', () => ++window.menus);</script>"),
        false));
    std::optional<std::string> menus;
    bool menu_shown = true;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        std::string id = shown_window();
        test::click(id, 3);
        menus = poll_page(w, "window.menus > 0 ? String(window.menus) : null", 10);
        std::this_thread::sleep_for(500ms);  // time for a menu to pop up
        menu_shown = on_gtk([] {
            bool shown = false;
            GList* tops = gtk_window_list_toplevels();
            for (GList* t = tops; t; t = t->next) {
                GtkWidget* child = GTK_IS_BIN(t->data) ? gtk_bin_get_child(GTK_BIN(t->data)) : nullptr;
                if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) shown = true;
            }
            g_list_free(tops);
            return shown;
        });
    });
    EXPECT_EQ(menus, "1") << "the click reached the page";
    EXPECT_FALSE(menu_shown) << "the engine's menu showed";
}

std::string clipboard_text() {
    return on_gtk([] {
        char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        std::string out = text ? text : "(nothing readable)";
        g_free(text);
        return out;
    });
}

TEST(WebviewInput, CopyWithNothingSelectedKeepsTheClipboard) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(
        f.page("<!doctype html><title>copy</title><p>question text</p><input id=answer value='chosen words'>"),
        false));
    std::string untouched, copied;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        std::string id = shown_window();
        on_gtk([] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "the learner's note", -1);
            return 0;
        });
        test::press_control_key(id, "c");
        std::this_thread::sleep_for(1s);
        untouched = clipboard_text();
        // With a selection, copying still works.
        wv::eval(w, "const a = document.getElementById('answer'); a.focus(); a.setSelectionRange(0, 6); null");
        test::press_control_key(id, "c");
        for (int i = 0; i < 50 && copied != "chosen"; ++i) {
            std::this_thread::sleep_for(100ms);
            copied = clipboard_text();
        }
    });
    EXPECT_EQ(untouched, "the learner's note");
    EXPECT_EQ(copied, "chosen");
}

TEST(WebviewInput, ControlQAndControlWCloseTheWindow) {
    for (const char* key : {"q", "w"}) {
        SCOPED_TRACE(key);
        Fixture f;
        wv::Window* w = wv::create_window(f.options(f.page("<!doctype html><title>keys</title>"), false));
        std::string after;
        host_window(w, f.run(), [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            test::press_control_key(shown_window(), key);
            for (int i = 0; i < 50 && after.empty(); ++i) {
                try {
                    wv::eval(w, "1");
                    std::this_thread::sleep_for(100ms);
                } catch (const Failure& e) {
                    after = e.message;
                }
            }
        });
        EXPECT_NE(after.find("window is closed"), std::string::npos) << after;
    }
}

TEST(WebviewInput, ZoomKeysAndControlWheelReachThePage) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(
        f.page("<!doctype html><title>zoom</title><body style='height:100vh;margin:0'><script>"
               "window.seen = [];"
               "addEventListener('keydown', e => { if (e.ctrlKey && e.key !== 'Control') seen.push(e.key); });"
               "addEventListener('wheel', e => { if (e.ctrlKey) seen.push('wheel'); }, { passive: false });"
               "</script>"),
        false));
    std::optional<std::string> seen;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        std::string id = shown_window();
        for (const char* key : {"equal", "minus", "0", "KP_Add", "KP_Subtract"}) test::press_control_key(id, key);
        test::click(id, 4, true);
        seen = poll_page(w, "window.seen.length >= 6 ? window.seen.join(' ') : null", 10);
        if (!seen) seen = wv::eval(w, "window.seen.join(' ')");
    });
    EXPECT_EQ(seen, "= - 0 + - wheel");
}

// The desktop's settings are kept in memory in this program (chosen before
// anything reads them), so that a test can set the desktop's preference.
const bool MEMORY_SETTINGS = setenv("GSETTINGS_BACKEND", "memory", 1) == 0;

TEST(WebviewWindow, PageAndItsPopUpsFollowTheDesktopsColourScheme) {
    ASSERT_TRUE(MEMORY_SETTINGS);
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.interface", TRUE);
    ASSERT_TRUE(schema) << "the desktop's schemas (gsettings-desktop-schemas) are missing";
    g_settings_schema_unref(schema);
    Fixture f;
    auto set_scheme = [](const char* scheme) {
        on_gtk([scheme] {
            GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
            g_settings_set_string(desktop, "color-scheme", scheme);
            g_object_unref(desktop);
            return 0;
        });
    };
    auto gtk_dark = [] {
        return on_gtk([] {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            return dark == TRUE;
        });
    };
    const std::string scheme = "matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'";
    auto page_shows = [&](wv::Window* w, const std::string& want) {
        return poll_page(w, "(" + scheme + ") === '" + want + "' ? 'yes' : null", 10).value_or("no");
    };

    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(desktop, "color-scheme", "default");
    g_object_unref(desktop);
    wv::Window* w = wv::create_window(f.options(f.page("<title>x</title>")));  // a dark background
    std::string first, dark, light;
    bool dark_variant_first = true, dark_variant_dark = false, dark_variant_light = true;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        dark_variant_first = gtk_dark();
        first = page_shows(w, "light");
        set_scheme("prefer-dark");  // the learner switches while the page is open
        dark = page_shows(w, "dark");
        dark_variant_dark = gtk_dark();
        set_scheme("prefer-light");
        light = page_shows(w, "light");
        dark_variant_light = gtk_dark();
    });
    EXPECT_FALSE(dark_variant_first) << "a dark window background alone does not make the page dark";
    EXPECT_EQ(first, "yes");
    EXPECT_EQ(dark, "yes");
    EXPECT_TRUE(dark_variant_dark);
    EXPECT_EQ(light, "yes");
    EXPECT_FALSE(dark_variant_light);
}

// The page's export and import: an <a download> with a blob: or data:
// address, and an <input type=file>.
const char* FILES_PAGE = R"HTML(<!doctype html><title>files</title>
<a id=blob download="progress.json">export</a>
<a id=data download="notes.txt" href="data:text/plain;charset=utf-8,%D7%A9%D7%9C%D7%95%D7%9D">notes</a>
<input id=pick type=file accept="application/json">
<script>
document.getElementById('blob').href =
  URL.createObjectURL(new Blob(['{"answers":[1,2,3]}'], { type: 'application/json' }));
window.imported = null;
document.getElementById('pick').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  window.imported = file ? file.name + ':' + await file.text() : 'none';
});
</script>)HTML";

struct Asked {
    std::mutex lock;
    std::vector<std::pair<wv::FileChoice, std::string>> asks;
};

TEST(WebviewFiles, DownloadsOfThePagesOwnAddressesAreSavedWhereChosen) {
    struct Case {
        const char* link;
        const char* suggested;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"blob", "progress.json", "{\"answers\":[1,2,3]}"},
        {"data", "notes.txt", "\u05e9\u05dc\u05d5\u05dd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Fixture f;
        Asked asked;
        const fs::path target = f.dir.path / "chosen" / c.suggested;
        fs::create_directories(target.parent_path());
        wv::WindowOptions o = f.options(f.page(FILES_PAGE));
        o.choose_file = [&](wv::FileChoice kind, const std::string& suggested) -> std::optional<fs::path> {
            std::lock_guard lk(asked.lock);
            asked.asks.push_back({kind, suggested});
            return target;
        };
        wv::Window* w = wv::create_window(o);
        host_window(w, f.run(), [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            wv::eval(w, std::string("document.getElementById('") + c.link + "').click(); null");
            ASSERT_TRUE(f.log.wait_count("page: saved " + target.string(), 1, 15))
                << ::testing::PrintToString(f.log.copy());
        });
        ASSERT_EQ(asked.asks.size(), 1u);
        EXPECT_EQ(asked.asks[0].first, wv::FileChoice::save);
        EXPECT_EQ(asked.asks[0].second, c.suggested);
        EXPECT_EQ(test::read_text(target), c.content);
        EXPECT_TRUE(f.external.uris.empty()) << f.external.uris.front();
    }
}

TEST(WebviewFiles, CancelledSaveWritesNothingAndSendsNothingOut) {
    Fixture f;
    std::atomic<int> asks{0};
    wv::WindowOptions o = f.options(f.page(FILES_PAGE));
    o.choose_file = [&](wv::FileChoice, const std::string&) -> std::optional<fs::path> {
        ++asks;
        return std::nullopt;
    };
    wv::Window* w = wv::create_window(o);
    std::optional<std::string> still;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        wv::eval(w, "window.marker = 'kept'; document.getElementById('blob').click(); null");
        for (int i = 0; i < 100 && asks == 0; ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1s);
        still = wv::eval(w, "window.marker");
    });
    EXPECT_EQ(asks.load(), 1);
    EXPECT_EQ(still, "kept") << "the page stays";
    EXPECT_TRUE(f.external.uris.empty());
    for (const auto& line : f.log.copy()) EXPECT_EQ(line.find("page: saved"), std::string::npos) << line;
}

TEST(WebviewFiles, FileChoiceHandsTheChosenFileToThePage) {
    struct Case {
        const char* name;
        bool chosen;
        const char* imported;
    };
    for (const Case& c : {Case{"chosen", true, "backup.json:{\"answers\":[4]}"}, Case{"cancelled", false, "null"}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path file = f.dir.path / "backup.json";
        test::write_text_file(file, "{\"answers\":[4]}");
        std::vector<wv::FileChoice> kinds;
        wv::WindowOptions o = f.options(f.page(FILES_PAGE));
        o.choose_file = [&](wv::FileChoice kind, const std::string&) -> std::optional<fs::path> {
            kinds.push_back(kind);
            return c.chosen ? std::optional<fs::path>(file) : std::nullopt;
        };
        wv::Window* w = wv::create_window(o);
        std::optional<std::string> imported;
        host_window(w, f.run(), [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            wv::eval(w, "document.getElementById('pick').click(); null");
            imported = poll_page(w, "window.imported", c.chosen ? 10 : 2);
            if (!imported) imported = "null";
        });
        EXPECT_EQ(kinds, std::vector<wv::FileChoice>{wv::FileChoice::open});
        EXPECT_EQ(imported, c.imported);
    }
}

// The shipping path: GTK's own dialogs, answered here as a learner would.
GtkFileChooser* open_dialog() {
    return on_gtk([]() -> GtkFileChooser* {
        GtkFileChooser* found = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
                found = GTK_FILE_CHOOSER(t->data);
        g_list_free(tops);
        return found;
    });
}

GtkFileChooser* wait_for_dialog() {
    for (int i = 0; i < 200; ++i) {
        if (GtkFileChooser* d = open_dialog()) return d;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

TEST(WebviewFiles, WithoutAnAnswererGtkDialogsAsk) {
    Fixture f;
    const fs::path folder = f.dir.path / "chosen";
    fs::create_directories(folder);
    const fs::path backup = f.dir.path / "backup.json";
    test::write_text_file(backup, "{\"answers\":[4]}");
    wv::Window* w = wv::create_window(f.options(f.page(FILES_PAGE), false));
    std::string suggested;
    std::optional<std::string> imported;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        // Export: a save dialog with the page's file name.
        wv::eval(w, "document.getElementById('blob').click(); null");
        GtkFileChooser* save = wait_for_dialog();
        ASSERT_TRUE(save) << "no save dialog";
        suggested = on_gtk([&] {
            char* name = gtk_file_chooser_get_current_name(save);
            std::string out = name ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(save, folder.c_str());
            gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_ACCEPT);
            return out;
        });
        ASSERT_TRUE(f.log.wait_count("page: saved " + (folder / "progress.json").string(), 1, 15))
            << ::testing::PrintToString(f.log.copy());
        // Import: an open dialog. The page waits for it, so the script that
        // clicks returns only once the dialog has an answer: click later.
        wv::eval(w, "setTimeout(() => document.getElementById('pick').click(), 0); null");
        GtkFileChooser* open = wait_for_dialog();
        ASSERT_TRUE(open) << "no open dialog";
        on_gtk([&] { return gtk_file_chooser_select_filename(open, backup.c_str()); });
        // The dialog selects once it has read the folder.
        bool selected = false;
        for (int i = 0; i < 100 && !selected; ++i) {
            selected = on_gtk([&] {
                char* name = gtk_file_chooser_get_filename(open);
                bool same = name && backup == name;
                g_free(name);
                if (same) gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
                return same;
            });
            if (!selected) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(selected);
        imported = poll_page(w, "window.imported", 10);
    });
    EXPECT_EQ(suggested, "progress.json");
    EXPECT_EQ(test::read_text(folder / "progress.json"), "{\"answers\":[1,2,3]}");
    EXPECT_EQ(imported, "backup.json:{\"answers\":[4]}");
}

TEST(WebviewFiles, ClosingTheWindowEndsADialogThatIsAsking) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page(FILES_PAGE), false));
    bool asked = false;
    auto started = std::chrono::steady_clock::now();
    host_window(
        w, f.run(),
        [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            wv::eval(w, "setTimeout(() => document.getElementById('pick').click(), 0); null");
            asked = wait_for_dialog() != nullptr;
        },
        60);  // the window closes here, with the dialog still open
    EXPECT_TRUE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace quillora
