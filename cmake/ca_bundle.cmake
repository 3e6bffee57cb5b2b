# Embeds a PEM bundle of public root certificate authorities into a generated C++ source, so the
# HTTPS client trusts exactly the list fixed at build time and never the machine's own store.
#
# Included: defines korvane_embed_ca_bundle(TARGET target) and the cache setting KORVANE_CA_BUNDLE.
# Run with -P: writes OUT from IN (the build step behind the function).

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" _pem)
  if(NOT _pem MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${IN} holds no PEM certificate")
  endif()
  set(_delim "KVCA")
  string(FIND "${_pem}" ")${_delim}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${IN} contains the raw-string delimiter")
  endif()
  # Pieces below the literal length every compiler must support, joined once at run time.
  string(LENGTH "${_pem}" _len)
  set(_body "")
  set(_pos 0)
  while(_pos LESS _len)
    string(SUBSTRING "${_pem}" ${_pos} 16000 _chunk)
    string(APPEND _body "    R\"${_delim}(${_chunk})${_delim}\",\n")
    math(EXPR _pos "${_pos} + 16000")
  endwhile()
  file(WRITE "${OUT}.tmp"
"// Generated at build time from ${IN}; do not edit.
#include <string>
#include <string_view>

namespace korvane::telemetry::detail {
namespace {
constexpr std::string_view kPieces[] = {
${_body}};
}  // namespace

const std::string& embedded_ca_bundle() {
  static const std::string bundle = [] {
    std::string out;
    for (auto p : kPieces) out += p;
    return out;
  }();
  return bundle;
}
}  // namespace korvane::telemetry::detail
")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(KORVANE_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of root certificate authorities embedded into the HTTPS client")
if(NOT EXISTS "${KORVANE_CA_BUNDLE}")
  message(FATAL_ERROR "KORVANE_CA_BUNDLE (${KORVANE_CA_BUNDLE}) does not exist; install ca-certificates")
endif()
set(_korvane_ca_bundle_script "${CMAKE_CURRENT_LIST_FILE}")

function(korvane_embed_ca_bundle)
  cmake_parse_arguments(C "" "TARGET" "" ${ARGN})
  set(_out "${PROJECT_BINARY_DIR}/generated/ca_bundle_data.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${KORVANE_CA_BUNDLE} -DOUT=${_out} -P ${_korvane_ca_bundle_script}
    DEPENDS "${KORVANE_CA_BUNDLE}" "${_korvane_ca_bundle_script}"
    COMMENT "Embedding the CA bundle"
    VERBATIM)
  target_sources(${C_TARGET} PRIVATE "${_out}")
endfunction()
