// The engine's environment options: the language of the engine's own words
// and, for a hidden window, the browser switches that keep its page running
// at full speed. The SDK's own options class needs WRL, which MinGW lacks, so
// the window has this small one.
#include "webview_win.h"

namespace quillora::webview {

namespace {

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

struct EnvironmentOptions final : ICoreWebView2EnvironmentOptions {
    std::atomic<ULONG> refs{1};
    std::wstring arguments, language, target;
    BOOL single_sign_on = FALSE;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return com_query<ICoreWebView2EnvironmentOptions>(this, riid, IID_ICoreWebView2EnvironmentOptions, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return com_release(this); }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy_out(arguments, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return copy_out(target, value); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = single_sign_on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
        single_sign_on = value;
        return S_OK;
    }
};

}  // namespace

Ref<ICoreWebView2EnvironmentOptions> environment_options(Window* w) {
    auto* options = new EnvironmentOptions;
    // The oldest runtime that has what this SDK declares: the SDK's own
    // figure, read from its header when the build was configured.
    options->target = wide(QUILLORA_WEBVIEW2_TARGET_VERSION);
    options->language = wide(w->options.language);
    // A hidden window (the self-test's) would have its page's timers slowed
    // and its drawing stopped as an occluded one.
    if (w->options.hidden)
        options->arguments =
            L"--disable-features=CalculateNativeWinOcclusion --disable-background-timer-throttling "
            L"--disable-renderer-backgrounding";
    Ref<ICoreWebView2EnvironmentOptions> held;
    held.p = options;
    return held;
}

}  // namespace quillora::webview
