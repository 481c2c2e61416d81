// UTF-8 and the UTF-16 text of the Windows API. Only Windows code includes
// this; text_win.cpp implements it.
#pragma once

#include <string>

namespace quillora {

// Fail with UTF8_ERROR on text that is not UTF-8 (or not UTF-16 for narrow).
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace quillora
