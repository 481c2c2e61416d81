# The publisher's build-time settings, all in this one file. The defaults are
# placeholders under reserved names; a release build passes the real values
# (cmake -D QUILLORA_UPDATE_BASE=... and so on). Tests may build with others.
set(QUILLORA_UPDATE_BASE "https://updates.quillora.example/quillora/" CACHE STRING
    "Update server folder (https, ending in /): manifest, signature and files; also the download page")
set(QUILLORA_BACKEND_ORIGIN "https://backend.quillora.example" CACHE STRING
    "Origin of the page's backend service (the only host the page may reach)")
set(QUILLORA_BACKEND_KEY "pk_example_key_0000000000000000000000000000000" CACHE STRING
    "The backend's publishable API key (46 characters)")
set(QUILLORA_PROBE_OUTSIDE "https://outside.quillora.example" CACHE STRING
    "An outside origin that the page's content policy must block (self-test)")
set(QUILLORA_PAGE_BASE_URL "https://app.quillora.invalid/" CACHE STRING
    "Base address of the page on macOS; never change it, storage is kept per origin")
set(QUILLORA_TEAM_ID "EXAMPLE000" CACHE STRING
    "Code-signing team identifier of the macOS bundles (10 upper-case letters and digits)")

string(LENGTH "${QUILLORA_BACKEND_KEY}" _key_len)
if(NOT _key_len EQUAL 46)
  message(FATAL_ERROR "QUILLORA_BACKEND_KEY must be 46 characters, got ${_key_len}")
endif()
if(NOT QUILLORA_TEAM_ID MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "QUILLORA_TEAM_ID must be 10 upper-case letters and digits")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)

# The release version: the project VERSION in CMakeLists.txt is its one source;
# the program's default version and the page's APP_VER are made from it.
set(QUILLORA_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
