# Shared helpers for the build.

# kirune_library(NAME DIR <dir> [LINKS ...])
# A static library from every .cpp/.h under DIR (recursively).
function(kirune_library name)
  cmake_parse_arguments(A "" "DIR" "LINKS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h ${A_DIR}/*.qrc)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LINKS})
endfunction()

# kirune_test(NAME LABEL unit|integration|gui SOURCES ... [LINKS ...] [TIMEOUT s])
# One Qt Test executable registered with CTest. GUI tests run under xvfb-run,
# with the browser engine's sandbox and GPU off (tests run as root in CI).
function(kirune_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${A_LINKS})
  # The shared helpers: "common/<file>.h".
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(A_LABEL STREQUAL "gui")
    add_test(NAME ${name}
      COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox;QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # A suite that skips itself as a whole (QSKIP in initTestCase: a server it
  # needs is missing), or skips a case for something this machine lacks (the
  # "missing here: " tag of tests/common/TestEnv.h), is reported as skipped,
  # not as passed: a green run means every check ran. The match needs the
  # totals line with no failure, so a skip never hides a failed case.
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    SKIP_REGULAR_EXPRESSION
    "SKIP   : [^\n]*(::initTestCase\\(\\)|missing here: )[^\n]*\n.*Totals: [0-9]+ passed, 0 failed,")
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
macro(kirune_add_subdirs)
  file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_c ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endmacro()
