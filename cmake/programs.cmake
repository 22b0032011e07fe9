# The nine programs, one per chip oscillator setting (48 to 56), and the
# default build "quoxel". They differ only in QX_OSC_BITS, which the chip
# driver's oscillator file reads; everything else is compiled once.
set(QX_DEFAULT_OSC 54 CACHE STRING "Oscillator setting of the default quoxel build")
set(QX_OSC_FILE ${CMAKE_SOURCE_DIR}/drivers/bitfury/oscillator.cpp)
set(QX_MAIN_FILE ${CMAKE_SOURCE_DIR}/main.cpp)

if(EXISTS ${QX_MAIN_FILE})
  add_library(qx_main OBJECT ${QX_MAIN_FILE})
  qx_program_libraries(qx_program_libs)

  function(qx_program name bits)
    set(srcs $<TARGET_OBJECTS:qx_main>)
    if(EXISTS ${QX_OSC_FILE})
      list(APPEND srcs ${QX_OSC_FILE})
    endif()
    add_executable(${name} ${srcs})
    target_compile_definitions(${name} PRIVATE QX_OSC_BITS=${bits})
    target_link_libraries(${name} PRIVATE ${qx_program_libs} CURL::libcurl PkgConfig::JANSSON PkgConfig::HIDAPI Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endfunction()

  foreach(bits RANGE 48 56)
    qx_program(quoxel-${bits} ${bits})
  endforeach()
  qx_program(quoxel ${QX_DEFAULT_OSC})
endif()

# Tests that link the chip driver without a program get the default setting.
if(EXISTS ${QX_OSC_FILE})
  add_library(qx_osc_default OBJECT ${QX_OSC_FILE})
  target_compile_definitions(qx_osc_default PRIVATE QX_OSC_BITS=${QX_DEFAULT_OSC})
endif()
