# Precompiled headers: the heavy third-party headers, parsed once per target instead of once per
# source. A target's header holds only what its own link closure already puts on its include
# path (a layer sees through its header no more than it could include), so the layer check keeps
# its meaning. The test executables, which the layer check leaves alone, share one header.
option(KORVANE_PCH "Precompile the heavy third-party headers" ON)

# Dependency -> the header it brings.
set(_korvane_pch_headers
  "nlohmann_json::nlohmann_json=<nlohmann/json.hpp>"
  "spdlog::spdlog=<spdlog/spdlog.h>"
  "fmt::fmt=<fmt/format.h>"
  "tl::expected=<tl/expected.hpp>"
  "GTest::gtest=<gtest/gtest.h>"
  "GTest::gmock=<gmock/gmock.h>"
  "PkgConfig::GTK3=<gtk/gtk.h>"
  "PkgConfig::WEBKIT=<webkit2/webkit2.h>")

# The targets whose headers `target` compiles against: its direct dependencies and, below them,
# what each passes on to users (a static library's link-only dependencies are not among them).
function(_korvane_compile_closure target out)
  get_target_property(_todo ${target} LINK_LIBRARIES)
  if(NOT _todo)
    set(_todo)
  endif()
  set(_seen)
  while(_todo)
    list(POP_FRONT _todo _dep)
    if(_dep MATCHES "^\\$<LINK_ONLY:" OR _dep IN_LIST _seen OR NOT TARGET ${_dep})
      continue()
    endif()
    get_target_property(_alias ${_dep} ALIASED_TARGET)
    if(_alias)
      list(APPEND _seen ${_dep})
      set(_dep ${_alias})
    endif()
    list(APPEND _seen ${_dep})
    get_target_property(_next ${_dep} INTERFACE_LINK_LIBRARIES)
    if(_next)
      list(APPEND _todo ${_next})
    endif()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

function(_korvane_pch_for target out)
  _korvane_compile_closure(${target} _deps)
  set(_headers)
  foreach(_pair ${_korvane_pch_headers})
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _dep)
    list(GET _pair 1 _header)
    if(_dep IN_LIST _deps)
      list(APPEND _headers ${_header})
    endif()
  endforeach()
  set(${out} ${_headers} PARENT_SCOPE)
endfunction()

function(_korvane_targets_in dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _korvane_targets_in(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Called once every target exists.
function(korvane_precompile_headers)
  if(NOT KORVANE_PCH)
    return()
  endif()
  _korvane_targets_in(${PROJECT_SOURCE_DIR} _all)
  set(_tests)
  foreach(_t ${_all})
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(_dir ${_t} SOURCE_DIR)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_dir})
    _korvane_compile_closure(${_t} _deps)
    # The shared header is refused where -pthread (some pkg-config flags) defines _REENTRANT.
    set(_pthread FALSE)
    foreach(_dep ${_deps})
      get_target_property(_opts ${_dep} INTERFACE_COMPILE_OPTIONS)
      if(_opts AND "-pthread" IN_LIST _opts)
        set(_pthread TRUE)
      endif()
    endforeach()
    if(_rel MATCHES "^tests(/|$)" AND _type STREQUAL "EXECUTABLE" AND "GTest::gtest" IN_LIST _deps
       AND NOT _pthread)
      list(APPEND _tests ${_t})
    elseif(_rel MATCHES "^(src|tests)(/|$)")
      # One source gains nothing from a header compiled for it alone.
      get_target_property(_src ${_t} SOURCES)
      list(FILTER _src INCLUDE REGEX "\\.cpp$")
      list(LENGTH _src _n)
      _korvane_pch_for(${_t} _headers)
      if(_n GREATER 1 AND _headers)
        target_precompile_headers(${_t} PRIVATE ${_headers})
      endif()
    endif()
  endforeach()

  if(_tests)
    # Every test executable links GoogleTest and the logging library; one header serves them all.
    # Its host is an executable too: a header compiled for a library (-fPIC) is refused by -fPIE.
    file(WRITE ${PROJECT_BINARY_DIR}/korvane_test_pch.cpp "int main() { return 0; }\n")
    add_executable(korvane_test_pch EXCLUDE_FROM_ALL ${PROJECT_BINARY_DIR}/korvane_test_pch.cpp)
    target_link_libraries(korvane_test_pch PRIVATE korvane_util nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
    _korvane_pch_for(korvane_test_pch _headers)
    target_precompile_headers(korvane_test_pch PRIVATE ${_headers})
    foreach(_t ${_tests})
      target_precompile_headers(${_t} REUSE_FROM korvane_test_pch)
    endforeach()
  endif()
endfunction()
