// The window as desktop software, on real WebKitGTK with real input through
// the X server: the engine's menu, the clipboard, the window's keys and the
// page's zoom keys.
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
#include "tests/support/gtk_thread.h"
#include "tests/support/test_files.h"
#include "tests/support/webview_host.h"
#include "tests/support/x_window.h"
#include "base/failure.h"

namespace quillora {
namespace {

namespace wv = webview;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::host_window;
using test::on_gtk;
using test::poll_page;

// A window as the program opens it: shown, dark, no text selection.
wv::WindowOptions shown(test::WindowFixture& f, std::string url) {
    // The settings below replace the fixture's values and the rest stay as the fixture gave them.
    // The window has to be visible because the tests look up its X id and send input to that id.
    wv::WindowOptions o = f.options(std::move(url));
    o.width = 640;
    o.height = 480;
    o.hidden = false;
    o.text_select = false;
    o.background = "#08081A";
    return o;
}

// The window's X id, once it shows.
std::string shown_window() {
    // The lookup goes by this process's own id, since the window under test lives in the test
    // process. Failure is an exception because the ASSERT macros only work in functions returning
    // void.
    auto x = test::find_window(getpid(), 20);
    if (!x) throw std::runtime_error("the window did not show");
    return x->id;
}

// The page counts contextmenu events while the GTK side is searched for a popup, so a click that
// never arrived can't pass as a suppressed menu. Results are kept outside the lambda and checked
// after hosting ends.
TEST(WebviewInput, RightClickShowsNoEngineMenuButThePageSeesIt) {
    test::WindowFixture f;
    wv::Window* w = wv::create_window(shown(
        f, f.page("<!doctype html><title>menu</title><body style='height:100vh;margin:0'>"
               "<script>window.menus = 0; addEventListener('contextmenu', () => ++window.menus);</script>")));
    std::optional<std::string> menus;
    // Starts as true so that a lambda left early, by a failed assertion, still fails the check
    // below.
    bool menu_shown = true;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        std::string id = shown_window();
        test::click(id, 3);
        // The script yields null until the first event, then the count as text. Comparing with "1"
        // later also catches a click that was delivered twice.
        menus = poll_page(w, "window.menus > 0 ? String(window.menus) : null", 10);
        std::this_thread::sleep_for(500ms);  // time for a menu to pop up
        // A GTK menu sits in a toplevel window of its own, so an open one is found as the child of
        // a mapped toplevel. The widgets are inspected on the GTK thread, as GTK requires. The
        // list itself is ours to free, but the widgets in it are not.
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
        // The call returns a newly allocated string, or null when the clipboard holds no text. The
        // placeholder keeps that case apart from an empty string in failure output.
        char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        std::string out = text ? text : "(nothing readable)";
        g_free(text);
        return out;
    });
}

// A known text is put on the clipboard first, then Control+C is pressed twice: once with nothing
// selected, where the text must survive, and once with a selection, where it must be replaced. The
// second half shows that the key press really reaches the page.
TEST(WebviewInput, CopyWithNothingSelectedKeepsTheClipboard) {
    test::WindowFixture f;
    wv::Window* w = wv::create_window(shown(
        f, f.page("<!doctype html><title>copy</title><p>question text</p><input id=answer value='chosen words'>")));
    std::string untouched, copied;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        std::string id = shown_window();
        on_gtk([] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "the learner's note", -1);
            return 0;
        });
        test::press_control_key(id, "c");
        // A fixed wait is needed here: the expected text is already on the clipboard, so polling
        // for it would succeed before the key had any effect.
        std::this_thread::sleep_for(1s);
        untouched = clipboard_text();
        // With a selection, copying still works.
        wv::eval(w, "const a = document.getElementById('answer'); a.focus(); a.setSelectionRange(0, 6); null");
        test::press_control_key(id, "c");
        // Copying finishes some time after the key press, so the clipboard is read up to 50 times,
        // 100 ms apart. Characters 0 to 6 of "chosen words" are "chosen", which ends the loop
        // early.
        for (int i = 0; i < 50 && copied != "chosen"; ++i) {
            std::this_thread::sleep_for(100ms);
            copied = clipboard_text();
        }
    });
    EXPECT_EQ(untouched, "the learner's note");
    EXPECT_EQ(copied, "chosen");
}

// Each key gets a new fixture and window, because the first key is expected to close the window it
// is sent to.
TEST(WebviewInput, ControlQAndControlWCloseTheWindow) {
    for (const char* key : {"q", "w"}) {
        SCOPED_TRACE(key);
        test::WindowFixture f;
        wv::Window* w = wv::create_window(shown(f, f.page("<!doctype html><title>keys</title>")));
        std::string after;
        host_window(w, f.run(), [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            test::press_control_key(shown_window(), key);
            // Closing is not immediate, so a trivial script is run repeatedly until it throws. If
            // the window stays open for all 50 tries, the message stays empty and the check after
            // hosting fails.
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

// The page records a key only while Control is down and leaves out the Control key itself, so five
// presses and one wheel step give six entries. The keypad keys arrive as "+" and "-", the same
// characters the main keys would give.
TEST(WebviewInput, ZoomKeysAndControlWheelReachThePage) {
    test::WindowFixture f;
    wv::Window* w = wv::create_window(shown(
        f, f.page("<!doctype html><title>zoom</title><body style='height:100vh;margin:0'><script>"
               "window.seen = [];"
               "addEventListener('keydown', e => { if (e.ctrlKey && e.key !== 'Control') seen.push(e.key); });"
               "addEventListener('wheel', e => { if (e.ctrlKey) seen.push('wheel'); }, { passive: false });"
               "</script>")));
    std::optional<std::string> seen;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        std::string id = shown_window();
        for (const char* key : {"equal", "minus", "0", "KP_Add", "KP_Subtract"}) test::press_control_key(id, key);
        // X reports an upward wheel step as a press of button 4.
        test::click(id, 4, true);
        seen = poll_page(w, "window.seen.length >= 6 ? window.seen.join(' ') : null", 10);
        // After a timeout, whatever did arrive is read, so the failure message shows which inputs
        // are missing.
        if (!seen) seen = wv::eval(w, "window.seen.join(' ')");
    });
    EXPECT_EQ(seen, "= - 0 + - wheel");
}

}  // namespace
}  // namespace quillora
