# The publisher's build-time settings, all in this one file. The defaults are
# placeholders under reserved names; a release build passes the real values
# (cmake -D QUILLORA_UPDATE_BASE=... and so on), and packaging refuses to run
# while any is left. Tests may build with others.
set(_placeholder_UPDATE_BASE "https://updates.quillora.example/quillora/")
set(_placeholder_BACKEND_ORIGIN "https://backend.quillora.example")
set(_placeholder_BACKEND_KEY "pk_example_key_0000000000000000000000000000000")
set(_placeholder_PROBE_OUTSIDE "https://outside.quillora.example")
set(_placeholder_TEAM_ID "EXAMPLE000")
# The one key of the tree's app/update_pubkeys.txt.
set(_placeholder_KEY "OoNWxdYvcIdb9cphQgxlWXP6gMlX5d+Zlv+RWDfabJY=")

set(QUILLORA_UPDATE_BASE "${_placeholder_UPDATE_BASE}" CACHE STRING
    "Update server folder (https, ending in /): manifest, signature and files; also the download page")
set(QUILLORA_BACKEND_ORIGIN "${_placeholder_BACKEND_ORIGIN}" CACHE STRING
    "Origin of the page's backend service (the only host the page may reach)")
set(QUILLORA_BACKEND_KEY "${_placeholder_BACKEND_KEY}" CACHE STRING
    "The backend's publishable API key (46 characters)")
set(QUILLORA_PROBE_OUTSIDE "${_placeholder_PROBE_OUTSIDE}" CACHE STRING
    "An outside origin that the page's content policy must block (self-test)")
set(QUILLORA_PAGE_BASE_URL "https://app.quillora.invalid/" CACHE STRING
    "Base address of the page on macOS; never change it, storage is kept per origin")
set(QUILLORA_TEAM_ID "${_placeholder_TEAM_ID}" CACHE STRING
    "Code-signing team identifier of the macOS bundles (10 upper-case letters and digits)")
set(QUILLORA_UPDATE_KEYS "${CMAKE_SOURCE_DIR}/app/update_pubkeys.txt" CACHE FILEPATH
    "The key file that ships as app/update_pubkeys.txt: the public keys that may sign updates")

string(LENGTH "${QUILLORA_BACKEND_KEY}" _key_len)
if(NOT _key_len EQUAL 46)
  message(FATAL_ERROR "QUILLORA_BACKEND_KEY must be 46 characters, got ${_key_len}")
endif()
if(NOT QUILLORA_TEAM_ID MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "QUILLORA_TEAM_ID must be 10 upper-case letters and digits")
endif()
if(NOT EXISTS "${QUILLORA_UPDATE_KEYS}")
  message(FATAL_ERROR "QUILLORA_UPDATE_KEYS: no key file at ${QUILLORA_UPDATE_KEYS}")
endif()

# What a release must still replace, one per line, for packaging/build-deb.sh,
# which refuses to package while this lists anything: the settings above that
# still hold their placeholder, and the key file when it holds the tree's
# placeholder key, whose private half was never kept.
set(_placeholders "")
foreach(_name UPDATE_BASE BACKEND_ORIGIN BACKEND_KEY PROBE_OUTSIDE TEAM_ID)
  if(QUILLORA_${_name} STREQUAL _placeholder_${_name})
    string(APPEND _placeholders "QUILLORA_${_name}\n")
  endif()
endforeach()
file(STRINGS "${QUILLORA_UPDATE_KEYS}" _key_lines)
foreach(_line IN LISTS _key_lines)
  string(REGEX REPLACE "#.*" "" _line "${_line}")
  string(STRIP "${_line}" _line)
  if(_line STREQUAL _placeholder_KEY)
    string(APPEND _placeholders "${QUILLORA_UPDATE_KEYS}\n")
    break()
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/placeholders.txt "${_placeholders}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)
