# Builds the web pages into OUT_DIR: `cmake -DUI_DIR=... -DOUT_DIR=... -DNPM=... -P build_ui.cmake`.
# Installs the pinned dependencies first when node_modules is missing or older than the lock file
# (the same marker scripts/setup keeps).
foreach(v UI_DIR OUT_DIR NPM)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "build_ui.cmake needs -D${v}=")
  endif()
endforeach()

set(_marker ${UI_DIR}/node_modules/.korvane-lock)
set(_need_ci TRUE)
if(EXISTS ${UI_DIR}/node_modules/.package-lock.json AND EXISTS ${_marker})
  file(SHA256 ${UI_DIR}/package-lock.json _lock)
  file(SHA256 ${_marker} _seen)
  if(_lock STREQUAL _seen)
    set(_need_ci FALSE)
  endif()
endif()
if(_need_ci)
  message(STATUS "npm ci in ${UI_DIR}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${_rc})")
  endif()
  file(COPY_FILE ${UI_DIR}/package-lock.json ${_marker})
endif()

execute_process(COMMAND ${NPM} run build --silent -- --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "page build failed (${_rc})")
endif()
