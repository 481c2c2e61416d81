// The product's names and the running version.
#pragma once

#include <string>

#include "version.h"

namespace quillora {

inline constexpr const char* NAME = "Quillora";
inline constexpr const char* APP_ID = "dunmarrow-vesk";
inline constexpr const char* DATA_NAME = "Dunmarrow Vesk";
inline constexpr const char* TITLE = "Quillora \u00b7 \u05d4\u05db\u05e0\u05d4 \u05dc\u05de\u05d1\u05d7\u05df \u05d4\u05dc\u05e9\u05db\u05d4";
inline constexpr const char* DEFAULT_VERSION = RELEASE_VERSION;

// VESK_VERSION when set (unchanged, even empty), else DEFAULT_VERSION.
const std::string& VERSION();

}  // namespace quillora
