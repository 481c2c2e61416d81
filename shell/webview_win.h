// What the files of the Windows window (Win32 and WebView2) share: the
// window's state, the COM callback adapter, and the calls between its parts.
// Only those files include this.
//
// The window lives on the thread that created it (the main thread). Calls
// from other threads are posted to the window as a message and wait for
// their result; calls on the window's thread run at once.
#pragma once

#include <windows.h>
#include <WebView2.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webview.h"
#include "webview_common.h"
#include "webview_decisions.h"

namespace quillora::webview {


// A COM reference that releases itself.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~Ref() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** put() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// The interface `I` asked of `from`, or nothing.
template <class I>
void query(IUnknown* from, const IID& iid, Ref<I>& to) {
    to.reset();
    if (from) from->QueryInterface(iid, reinterpret_cast<void**>(to.put()));
}

// A WebView2 completion or event handler that calls a function. The SDK's
// IUnknown as every object of ours that the engine holds answers it: for
// IUnknown and its one interface I, and deleted with its last reference
// (Self keeps the count in `refs`).
template <class I, class Self>
HRESULT com_query(Self* self, REFIID riid, const IID& iid, void** out) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
        *out = static_cast<I*>(self);
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

template <class Self>
ULONG com_release(Self* self) {
    ULONG left = --self->refs;
    if (left == 0) delete self;
    return left;
}

// handler interfaces each have one Invoke; its arguments are taken from it.
template <class I, class M>
struct Callback;

template <class I, class... A>
struct Callback<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : I {
    std::function<HRESULT(A...)> fn;
    const IID* iid;
    std::atomic<ULONG> refs{1};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return com_query<I>(this, riid, *iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return com_release(this); }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
        try {
            return fn(args...);
        } catch (...) {
            return E_FAIL;  // nothing may cross into the engine
        }
    }
};

// Makes a handler of interface I around fn. The caller holds the one
// reference it starts with (in a Ref); the engine takes its own.
template <class I, class F>
I* callback(const IID& iid, F&& fn) {
    auto* c = new Callback<I, decltype(&I::Invoke)>();
    c->fn = std::forward<F>(fn);
    c->iid = &iid;
    return c;
}

// The same, held: for an event's add_ call, which takes its own reference.
template <class I, class F>
Ref<I> handler(const IID& iid, F&& fn) {
    Ref<I> r;
    r.p = callback<I>(iid, std::forward<F>(fn));
    return r;
}

// Text the engine hands over (CoTaskMemAlloc'd), as UTF-8; freed here.
std::string take_text(LPWSTR text);
std::wstring wide(const std::string& utf8);

struct Window {
    WindowOptions options;
    HWND hwnd = nullptr;
    HWND calls = nullptr;  // message-only: serves calls from other threads
    DWORD thread = 0;      // the window's thread
    HWND lost_label = nullptr;  // the page_lost message, once shown
    HBRUSH background = nullptr;
    COREWEBVIEW2_COLOR colour{255, 255, 255, 255};
    RunOptions run_options;
    Ref<ICoreWebView2Environment> environment;
    Ref<ICoreWebView2Controller> controller;
    Ref<ICoreWebView2> view;
    std::string start;  // the address the window opens
    std::string study;  // the study page's address, without fragment
    std::string nonce;  // names the page-side events of this window's bridge
    std::optional<std::pair<std::string, std::string>> html;  // text and base of load_html, for a reload
    Evals evals;  // in flight; window thread only
    bool closed = false;     // window thread only
    bool page_lost = false;  // the page's process ended too often; window thread only
    bool adopting_start = false;  // the next navigation is the page's own; window thread only
    bool selection = false;
    bool browser_running = false;  // the engine's browser process; window thread only  // the page holds a selection worth copying; window thread only
    PageEnds ends;           // window thread only
    BridgeWorkers workers;
    WindowGeometry geometry;  // as last shown; window thread only
    UINT dpi = 96;

    // Shared with other threads.
    std::mutex state_lock;
    std::condition_variable state_changed;
    bool loaded = false;
    bool closed_seen = false;  // closed, as other threads see it
    bool ended = false;        // run() has returned: nothing more is posted
    WindowGeometry geometry_seen;
};

// --- Calls onto the window's thread (webview_win_thread.cpp) ---------------

bool on_window_thread(Window* w);
// Carries fn out on the window's thread and waits for it. False when the
// window's run has ended, in which case fn does not run at all.
bool on_window(Window* w, std::function<void()> fn);
// Hands a function to the window's thread without waiting for it; dropped
// once the run has ended.
void post(Window* w, std::function<void()> fn);
// The calls window's procedure.
LRESULT CALLBACK calls_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
bool run_posted_message(UINT msg, LPARAM lparam);
// Marks the run as ended, then serves the calls posted before that.
void end_posting(Window* w);

// --- The window's own (webview_win.cpp) -----------------------------------

void log_line(Window* w, const std::string& line);
// Loads the study page again: its HTML text, or its address.
void load_study_page(Window* w);
// Makes the engine's environment and view again (after its browser process
// ended); the page comes back with its storage.
void restart_engine(Window* w);
// Runs a script in the page without waiting for it.
void run_script(Window* w, const std::string& script);
// Tells the page, in its own world, an event with a JSON detail.
void tell_page(Window* w, const std::string& event, const std::string& detail_json);

// --- The engine's loader (webview_win_loader.cpp) --------------------------

// CreateCoreWebView2EnvironmentWithOptions from WebView2Loader.dll beside
// the program; fails with a text saying what is missing.
HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// --- The environment's options (webview_win_options.cpp) ---------------------

// The language of the engine's own words, the runtime this SDK needs at
// least, and for a hidden window the switches against an occluded page's
// slowing down.
Ref<ICoreWebView2EnvironmentOptions> environment_options(Window* w);

// --- Navigation (webview_win_navigation.cpp) --------------------------------

// Two spellings of one file URL: the engine writes the address it was given
// its own way (the drive letter's case, which characters are escaped).
bool same_file_address(const std::string& a, const std::string& b);
bool is_study_address(Window* w, const std::string& uri);
bool showing_study_page(Window* w);
void connect_navigation(Window* w);
// https and mailto to the system; anything else dropped with its log line.
void open_outside(Window* w, const std::string& uri);

// --- The bridge (webview_win_bridge.cpp) ------------------------------------

// The script every document of the view starts with: the bridge (top frame
// only), the selection's tracking and text selection off.
// Calls `then` once the script is in place.
void add_document_scripts(Window* w, std::function<void()> then);
void connect_bridge(Window* w);

// --- Downloads (webview_win_files.cpp) ---------------------------------------

void connect_files(Window* w);
// Saves the page's blob: or data: address as a download.
void download_from_page(Window* w, const std::string& uri);

// --- The page's process ending (webview_win_page_end.cpp) -------------------

void connect_page_end(Window* w);
void show_page_lost(Window* w);
// Lays the lost-page message over the client area.
void place_page_lost(Window* w);

// --- Keys and the engine's settings (webview_win_input.cpp) ------------------

void apply_settings(Window* w);
// A key of WM_KEYDOWN or the engine's accelerator event (a virtual-key
// code) as the shared decisions take it; with the modifiers held now.
struct Modifiers {
    bool ctrl = false, shift = false, alt = false, meta = false;
};
KeyPress key_press(UINT virtual_key, Modifiers held);
KeyPress key_press_now(UINT virtual_key);
void connect_keys(Window* w);

// --- Size, DPI, icon and title bar (webview_win_geometry.cpp) ----------------

// The outer window size for the asked client size at the window's DPI, cut to
// the work area and never below the minimum.
SIZE initial_window_size(Window* w);
void set_up_frame(Window* w);
// WM_GETMINMAXINFO's answer.
void min_track_size(Window* w, MINMAXINFO* info);
// Keeps the window's size as shown and its maximised state.
void follow_geometry(Window* w);
void fit_view(Window* w);

}  // namespace quillora::webview
