cmake_minimum_required(VERSION 3.25)
# Regenerates the icon and compares it with the committed one, so that the
# artwork in ui/icons/ always matches its generator.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kinetrim-make-icon failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/kinetrim.ico ${ICONS}/kinetrim.ico RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "ui/icons/kinetrim.ico differs from what tools/make_icon.cpp draws; regenerate it")
endif()
