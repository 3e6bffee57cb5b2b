# korvane_tray_images(TARGET name): copies the tray images into the build tree's
# share/korvane-agent/icons/ (the installed layout, where the program looks for them) before
# `name` is built, and installs them there.
function(korvane_tray_images)
  cmake_parse_arguments(T "" "TARGET" "" ${ARGN})
  set(_images tray-ok.png tray-warning.png tray-critical.png)
  set(_out ${PROJECT_BINARY_DIR}/share/korvane-agent/icons)
  set(_copied)
  foreach(image ${_images})
    add_custom_command(OUTPUT ${_out}/${image}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/icons/${image} ${_out}/${image}
      DEPENDS ${PROJECT_SOURCE_DIR}/icons/${image}
      VERBATIM)
    list(APPEND _copied ${_out}/${image})
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${image} DESTINATION share/korvane-agent/icons)
  endforeach()
  add_custom_target(korvane_resources ALL DEPENDS ${_copied})
  add_dependencies(${T_TARGET} korvane_resources)
endfunction()
