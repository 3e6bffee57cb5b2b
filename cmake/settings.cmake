# Build-time settings of the product, fixed per organisation when the agent is built.
set(KORVANE_BUNDLE_ID "vn.korvane.agent" CACHE STRING "Bundle identifier")
set(KORVANE_PRODUCT_NAME "Korvane" CACHE STRING "Product name")
# The version has one source, project(VERSION) in the top CMakeLists.txt: the generated settings
# carry it to the context, the User-Agent and the agent version sent to the backend.
# (Build trees from before still hold it as a cache entry, which would hide the project's.)
unset(KORVANE_VERSION CACHE)
set(KORVANE_VERSION "${PROJECT_VERSION}")
# An https:// origin: scheme and host, no path, no closing slash. The code joins the request paths
# ("/api/v1/agents/...") to it and names it as a source in the pages' content security policy, so
# a path or a closing slash would change both. Its length of 34 characters is part of the
# setting's definition rather than something the code counts on; checking it here stops a
# mistyped origin at configure time instead of in a deployed agent.
set(KORVANE_DEFAULT_BACKEND "https://api.agents.korvane.example" CACHE STRING "Default backend origin")
# Used only when neither the environment nor enrolment.txt gives a key. It is a text of 17
# printable ASCII characters by definition; nothing in the code counts them, but every reply that
# echoes the key has it redacted, so a short or mistyped key would blank out ordinary reply text.
set(KORVANE_FALLBACK_ENROLMENT_KEY "KV-DEMO-2026-0001" CACHE STRING "Fallback enrolment key")
set(KORVANE_DEFAULT_ORG_NAME "Tổ chức của bạn" CACHE STRING "Placeholder organisation name")
set(KORVANE_DEFAULT_IT_EMAIL "it@example.org" CACHE STRING "Placeholder IT contact")
set(KORVANE_DEFAULT_DPO_EMAIL "dpo@example.org" CACHE STRING "Placeholder data-protection contact")
set(KORVANE_SOURCE_URL "https://git.korvane.example/korvane/agent" CACHE STRING "Public source repository of the agent")

string(LENGTH "${KORVANE_DEFAULT_BACKEND}" _len)
if(NOT _len EQUAL 34 OR NOT KORVANE_DEFAULT_BACKEND MATCHES "^https://[^/]+$")
  message(FATAL_ERROR "KORVANE_DEFAULT_BACKEND must be an https:// origin of 34 characters")
endif()
string(LENGTH "${KORVANE_FALLBACK_ENROLMENT_KEY}" _len)
if(NOT _len EQUAL 17)
  message(FATAL_ERROR "KORVANE_FALLBACK_ENROLMENT_KEY must be 17 characters")
endif()

if(NOT KORVANE_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "the project version must be MAJOR.MINOR.PATCH, is ${KORVANE_VERSION}")
endif()
# The pages' package carries the same version.
file(READ ${PROJECT_SOURCE_DIR}/ui/package.json _ui_package)
string(JSON _ui_version ERROR_VARIABLE _ui_error GET "${_ui_package}" version)
if(_ui_error OR NOT _ui_version STREQUAL KORVANE_VERSION)
  message(FATAL_ERROR "ui/package.json has version \"${_ui_version}\", the project ${KORVANE_VERSION}; make them agree")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/package.json)

# The page development server of development builds (`npm run dev` in ui/): loopback only.
set(KORVANE_DEV_SERVER_ORIGIN "http://127.0.0.1:1420" CACHE STRING "Origin of the page development server")
if(KORVANE_DEV_SERVER)
  # A multi-configuration tree gets the origin in its Debug configuration alone (src/shell/gtk).
  get_property(_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT _multi_config AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    # Not kept in the cache: the next configure of this tree without the option goes ahead.
    set(KORVANE_DEV_SERVER OFF CACHE BOOL "Development build: the windows load the pages from the page development server" FORCE)
    message(FATAL_ERROR "KORVANE_DEV_SERVER is for Debug builds only; a release build never accepts that origin")
  endif()
  if(NOT KORVANE_DEV_SERVER_ORIGIN MATCHES "^http://(127\\.0\\.0\\.1|\\[::1\\]):[0-9]+$")
    message(FATAL_ERROR "KORVANE_DEV_SERVER_ORIGIN must be http://127.0.0.1:PORT or http://[::1]:PORT")
  endif()
  message(STATUS "Development build: pages from ${KORVANE_DEV_SERVER_ORIGIN}")
endif()

# Every setting reaches the code through one generated header.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated/korvane)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${PROJECT_BINARY_DIR}/generated/korvane/build_settings.hpp @ONLY)
