# KORVANE_LAYERS: the folders of src/ that are layers, lowest first, from cmake/layers.txt.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt _ranks REGEX "^[^#]")
set(KORVANE_LAYERS)
foreach(rank ${_ranks})
  string(REGEX REPLACE "[ \t]+" ";" rank "${rank}")
  list(APPEND KORVANE_LAYERS ${rank})
endforeach()

# korvane_layer(NAME name DEPS ...): a static library of every .cpp in the calling folder
# (not its sub-folders), with src/ as its include root.
function(korvane_layer)
  cmake_parse_arguments(L "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  if("korvane_testing" IN_LIST L_DEPS OR "korvane_testing" IN_LIST L_PRIVATE_DEPS)
    message(FATAL_ERROR "${L_NAME}: product libraries cannot link the test doubles (korvane_testing)")
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${L_NAME} STATIC ${_src})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# korvane_test(NAME name DEPS ...): one GoogleTest executable of every .cpp in the calling folder.
# It also runs under AddressSanitizer unless NO_ASAN (tests of the web views: the web process
# loads our module without the sanitizer's runtime).
function(korvane_test)
  cmake_parse_arguments(T "NO_ASAN" "NAME" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${T_NAME} ${_src})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} korvane_testing korvane_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
  if(NOT T_NO_ASAN)
    korvane_asan_test(${T_NAME})
  endif()
  list(FIND T_PROPERTIES LABELS _at)
  if(_at GREATER -1)
    math(EXPR _at "${_at} + 1")
    list(GET T_PROPERTIES ${_at} _labels)
    if(_labels MATCHES "(^|,)tsan(,|$)")
      korvane_tsan_test(${T_NAME})
    endif()
  endif()
endfunction()

# korvane_tsan_test(target): a test executable the ThreadSanitizer run needs; the tsan stage builds
# only these (the target korvane_tsan_tests).
function(korvane_tsan_test target)
  set_property(GLOBAL APPEND PROPERTY KORVANE_TSAN_TESTS ${target})
endfunction()

# korvane_asan_test(target): a unit test executable the AddressSanitizer run needs; that stage
# builds only these (the target korvane_asan_tests) and runs the tests labelled asan. The label
# goes on every test of the calling folder and its sub-folders (a test's own labels stay).
function(korvane_asan_test target)
  set_property(GLOBAL APPEND PROPERTY KORVANE_ASAN_TESTS ${target})
  set_property(DIRECTORY APPEND PROPERTY LABELS asan)
endfunction()

# korvane_web_module_host(target): an executable that loads the web views' module. It exports its
# symbols, from which the module's calls into our code are resolved, and depends on the module.
function(korvane_web_module_host target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${target} korvane_webview)
endfunction()
