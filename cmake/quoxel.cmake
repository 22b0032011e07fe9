# Helpers shared by the folder build files.

# qx_library(NAME [EXCLUDE file ...] [LIBS lib ...])
# A static library of every .cpp/.c file in the calling folder, bar EXCLUDE.
# New files join on the next build without editing any build file.
function(qx_library name)
  cmake_parse_arguments(QX "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${QX_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${QX_LIBS})
endfunction()
