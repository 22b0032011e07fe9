# Helpers shared by the folder build files.

# qx_library(NAME [EXCLUDE file ...] [LIBS lib ...])
# A static library of every .cpp/.c file in the calling folder and the
# folders below it (a folder grouped by concern), bar EXCLUDE. New files
# join on the next build without editing any build file.
function(qx_library name)
  cmake_parse_arguments(QX "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${QX_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${QX_LIBS})
endfunction()

# qx_program_libraries(OUT): the subsystem libraries built so far, top layer
# first, for programs and tests that link the whole miner.
function(qx_program_libraries out)
  set(libs)
  foreach(lib qx_api qx_bitfury qx_pool qx_engine qx_opt qx_support qx_platform)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
