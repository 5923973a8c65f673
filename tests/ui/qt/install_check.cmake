cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix and checks that the Qt front end,
# its desktop entry and its icons are where desktops look for them.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/kinetrim share/applications/kinetrim.desktop share/icons/hicolor/16x16/apps/kinetrim.png
          share/icons/hicolor/32x32/apps/kinetrim.png share/icons/hicolor/48x48/apps/kinetrim.png
          share/icons/hicolor/256x256/apps/kinetrim.png)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/kinetrim.desktop entry)
foreach(line "Exec=kinetrim %f" "Icon=kinetrim" "Type=Application")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "kinetrim.desktop lacks '${line}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
