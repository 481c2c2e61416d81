/*
 * Converts each way in two calls to the Windows converter: one measures and rejects malformed
 * text, the next fills a string of exactly that size.
 */
#include "text_win.h"

#include <windows.h>

#include "failure.h"

namespace quillora {

std::wstring widen(const std::string& utf8) {
    // The converter returns 0 for a zero length, which would be taken for malformed text below.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) fail(UTF8_ERROR, "text is not UTF-8");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& utf16) {
    // As in widen, empty text must not reach the check for a zero result.
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                      0, nullptr, nullptr);
    if (n <= 0) fail(UTF8_ERROR, "text is not UTF-16");
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

}  // namespace quillora
