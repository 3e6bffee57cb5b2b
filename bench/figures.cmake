# The start-up and memory figures: a bare WebKitGTK window as the baseline and the probe that
# measures it and the agent the same way.
if(KORVANE_DESKTOP)
  pkg_check_modules(X11EXT REQUIRED IMPORTED_TARGET x11 xext)
  add_executable(bench_bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
  target_link_libraries(bench_bare_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  # The floor of the windowless agent's memory: GTK 3 and one tray item with its menu.
  add_executable(bench_bare_tray ${CMAKE_CURRENT_LIST_DIR}/bare_tray.cpp)
  target_link_libraries(bench_bare_tray PRIVATE PkgConfig::GTK3 PkgConfig::APPINDICATOR)
  add_executable(bench_window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.cpp)
  target_link_libraries(bench_window_probe PRIVATE PkgConfig::X11EXT Threads::Threads)
endif()
