// The page's storage (local storage and IndexedDB) outlives the process: one
// process writes, a second one with the same storage folder reads it back.
// Both are this test program, started again as a page host (see CHILD).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <unistd.h>

#include "shell/webview.h"
#include "tests/support/bundle_fixture.h"
#include "tests/support/webview_host.h"

namespace quillora {
namespace {

namespace wv = webview;
using json = nlohmann::json;

constexpr const char* CHILD = "QUILLORA_WEBVIEW_STORAGE_CHILD";

const char* WRITE_SCRIPT = R"JS(
window.__done = null;
(async () => {
  localStorage.setItem('qk', VALUE);
  await new Promise((resolve, reject) => {
    const open = indexedDB.open('qdb', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(VALUE, 'm');
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    };
  });
  window.__done = JSON.stringify({ written: true });
})().catch(e => { window.__done = JSON.stringify({ error: String(e) }); });
null
)JS";

const char* READ_SCRIPT = R"JS(
window.__done = null;
(async () => {
  const ls = localStorage.getItem('qk');
  const idb = await new Promise((resolve, reject) => {
    const open = indexedDB.open('qdb', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction('kv', 'readonly').objectStore('kv').get('m');
      get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
      get.onerror = () => reject(get.error);
    };
  });
  window.__done = JSON.stringify({ ls, idb });
})().catch(e => { window.__done = JSON.stringify({ error: String(e) }); });
null
)JS";

// The child's work: open the page hidden, run the write or read script,
// print its answer as the one line of standard output, exit.
int storage_child(const json& job) {
    wv::WindowOptions o;
    o.title = "storage child";
    o.hidden = true;
    o.open_external = [](const std::string&) {};
    if (job["kind"] == "file") o.url = job["address"].get<std::string>();
    wv::Window* w = wv::create_window(o);
    if (job["kind"] == "html") wv::load_html(w, "<!doctype html><title>s</title>", job["address"].get<std::string>());
    wv::RunOptions r;
    r.storage = job["storage"].get<std::string>();
    std::string answer = "no answer";
    std::string script = job["mode"] == "write" ? WRITE_SCRIPT : READ_SCRIPT;
    for (size_t at; (at = script.find("VALUE")) != std::string::npos;) script.replace(at, 5, job["value"].dump());
    test::host_window(w, r, [&](wv::Window* w) {
        if (!wv::wait_loaded(w, 20)) return;
        wv::eval(w, script);
        answer = test::poll_page(w, "window.__done", 20).value_or("no answer");
    });
    printf("%s\n", answer.c_str());
    fflush(stdout);
    return 0;
}

// Started with CHILD set, this program is the page host and never reaches
// the tests.
const bool IS_CHILD = [] {
    if (const char* job = getenv(CHILD)) _exit(storage_child(json::parse(job)));
    return false;
}();

std::string run_child(const json& job) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "cannot find this program";
    self[n] = 0;
    setenv(CHILD, job.dump().c_str(), 1);
    FILE* out = popen((std::string("'") + self + "' 2>/dev/null").c_str(), "r");
    unsetenv(CHILD);
    if (!out) return "cannot start the child";
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, out)) text += buf;
    int status = pclose(out);
    if (status != 0) return "child failed: " + std::to_string(status) + " " + text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(WebviewStorage, LocalStorageAndIndexedDbOutliveTheProcess) {
    std::random_device rd;
    for (const char* kind : {"file", "html"}) {
        SCOPED_TRACE(kind);
        test::TempDir dir("quillora-webview-storage");
        test::write_text_file(dir.path / "page.html", "<!doctype html><title>s</title>");
        const std::string value = "v" + std::to_string(rd()) + "-\u05d4";
        json job = {{"kind", kind},
                    {"storage", (dir.path / "storage").string()},
                    {"address", std::string(kind) == "file" ? test::file_url(dir.path / "page.html")
                                                            : "https://app.quillora.invalid/"},
                    {"value", value}};
        job["mode"] = "write";
        ASSERT_EQ(run_child(job), R"({"written":true})");
        job["mode"] = "read";
        std::string read = run_child(job);
        ASSERT_TRUE(json::accept(read)) << read;
        EXPECT_EQ(json::parse(read), (json{{"ls", value}, {"idb", value}}));

        // A fresh storage folder has neither.
        job["storage"] = (dir.path / "other").string();
        read = run_child(job);
        ASSERT_TRUE(json::accept(read)) << read;
        EXPECT_EQ(json::parse(read), (json{{"ls", nullptr}, {"idb", nullptr}}));
    }
}

}  // namespace
}  // namespace quillora
