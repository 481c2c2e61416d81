// What the Windows tests share: the Linux-side HTTPS server's state folder
// (reached through Wine's Z: drive) and its test CA, trusted for the life of
// a suite in the prefix's CurrentUser ROOT store only.
#pragma once

#include <filesystem>
#include <string>

namespace quillora::test {

// A Linux path as Wine sees it ("/a/b" -> "Z:\a\b").
std::filesystem::path from_linux(const std::string& linux_path);

// The server's folder, from QUILLORA_HTTPS_DIR; its ports file read once.
std::filesystem::path server_dir();
std::string trusted_base();  // "https://localhost:<port>"
std::string unknown_base();  // the listener whose CA nobody trusts

// Puts the server's test CA into the prefix's CurrentUser ROOT store, and
// takes it out again: a suite that needs it trusted calls these from its
// SetUpTestSuite and TearDownTestSuite.
void trust_test_ca();
void untrust_test_ca();

}  // namespace quillora::test
