# The launcher entry, the session autostart entry and the application icon, in the build tree
# (which has the installed layout) and in the install tree. The entries name the program by its
# absolute path, so the install tree's are written at install time, when the prefix is known. The
# launcher's opens the window; the session's start shows the tray icon only.
set(_entry_in ${PROJECT_SOURCE_DIR}/desktop/vn.korvane.agent.desktop.in)
set(_entry vn.korvane.agent.desktop)
set(_launcher_args " --activate")

set(KORVANE_AGENT_EXEC ${PROJECT_BINARY_DIR}/bin/korvane-agent)
set(KORVANE_AGENT_ARGS "${_launcher_args}")
configure_file(${_entry_in} ${PROJECT_BINARY_DIR}/share/applications/${_entry} @ONLY)
set(KORVANE_AGENT_ARGS "")
configure_file(${_entry_in} ${PROJECT_BINARY_DIR}/etc/xdg/autostart/${_entry} @ONLY)

# The bundle's application icons, by their real pixel sizes.
set(_app_icons 32x32.png=32x32 128x128.png=128x128 128x128@2x.png=256x256)
foreach(pair ${_app_icons})
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 file)
  list(GET pair 1 size)
  set(_dir share/icons/hicolor/${size}/apps)
  configure_file(${PROJECT_SOURCE_DIR}/icons/${file} ${PROJECT_BINARY_DIR}/${_dir}/vn.korvane.agent.png COPYONLY)
  install(FILES icons/${file} DESTINATION ${_dir} RENAME vn.korvane.agent.png)
endforeach()

install(CODE "
  set(KORVANE_AGENT_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/korvane-agent\")
  set(KORVANE_AGENT_ARGS \"${_launcher_args}\")
  configure_file(\"${_entry_in}\" \"${PROJECT_BINARY_DIR}/install-entry/launcher/${_entry}\" @ONLY)
  set(KORVANE_AGENT_ARGS \"\")
  configure_file(\"${_entry_in}\" \"${PROJECT_BINARY_DIR}/install-entry/autostart/${_entry}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/install-entry/launcher/${_entry}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/install-entry/autostart/${_entry}\")
")
