# Helpers that give every target of the project the same shape.

# Warnings apply to our own code only, never to the system headers we include.
add_library(quaxel_warnings INTERFACE)
if(QUAXEL_FUZZ)
  # The fuzz build alone uses clang, whose warnings differ from g++'s: they are
  # shown but stop nothing there; the g++ builds keep them errors.
  target_compile_options(quaxel_warnings INTERFACE -Wall -Wextra)
else()
  target_compile_options(quaxel_warnings INTERFACE -Wall -Wextra -Werror)
endif()

# quaxel_add_library(<name> [DEPS <targets>...])
# One static library per folder under src/, built from every source in that
# folder and its sub-folders. Headers are included by subsystem path
# ("core/singleton.h"), so src/ is the include root.
function(quaxel_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  endif()
  if(NOT sources)
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE quaxel_warnings)
endfunction()

# quaxel_test_compile_options(<target>)
# Tests are compiled at -O1 with line tables only (-g1, enough for the stacks
# the sanitizers print): they need no more, and the time goes into building
# them. At -O1, g++ 12 reports string concatenations that are fine as out of
# bounds (-Warray-bounds, -Wstringop-overread and -overflow inside
# std::char_traits::copy); the sanitizer build checks the tests' memory
# accesses as they run.
#
# Every test runs in a process of its own, so start-up counts: a test program
# is linked at a fixed address (not position independent), so the loader has
# none of its own relocations to apply; the sanitizer build's instrumented
# globals made that most of its start-up.
function(quaxel_test_compile_options target)
  target_compile_options(${target} PRIVATE -O1 -g1 -Wno-array-bounds -Wno-stringop-overread
                                           -Wno-stringop-overflow)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# quaxel_add_tests(<name> DEPS <targets>... [EXCLUDE <files>...] [TIMEOUT <seconds>] [THREADS])
# One test executable per folder under tests/, discovered by CTest test by test.
# EXCLUDE names sources of the folder that belong to another executable (a
# helper program the tests start). TIMEOUT (default 120) limits each test.
# THREADS labels the tests "threads": the executable's tests start threads, and
# scripts/test runs them once more under ThreadSanitizer.
# Every test process runs with HOME and the XDG folders in a fresh temporary
# folder (tests/support), so no test touches the real home.
function(quaxel_add_tests name)
  cmake_parse_arguments(ARG "THREADS" "TIMEOUT" "DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quaxel_test_support quaxel_warnings)
  quaxel_test_compile_options(${name})
  target_precompile_headers(${name} REUSE_FROM quaxel_test_support)
  set(labels)
  if(ARG_THREADS)
    set(labels LABELS threads)
    if(NOT TARGET quaxel_threads_tests)
      add_custom_target(quaxel_threads_tests)
    endif()
    add_dependencies(quaxel_threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${labels})
endfunction()
