# Shared helpers for the component CMakeLists files.
#
#   kavro_library(kavro-core SOURCES a.cpp b.cpp DEPS ... PRIVATE_DEPS ...)
#   kavro_test(kavro-core-test SOURCES a_test.cpp DEPS kavro-core ...)
#   kavro_bench(core_bench SOURCES core_bench.cpp DEPS kavro-core)

set(KAVRO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)

function(kavro_warnings target)
  target_compile_options(${target} PRIVATE ${KAVRO_WARNINGS})
  if(KAVRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(kavro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kavro_warnings(${name})
endfunction()

# KAVRO_SOURCE_DIR and KAVRO_BINARY_DIR for a test program: calls into one
# generated source of the build, not paths on each command line.
function(kavro_test_paths target)
  if(NOT TARGET kavro-test-paths)
    set(gen "${PROJECT_BINARY_DIR}/generated/kavro_test_paths.cpp")
    file(GENERATE OUTPUT "${gen}" CONTENT
"const char* kavro_test_source_dir() noexcept { return \"${PROJECT_SOURCE_DIR}\"; }
const char* kavro_test_binary_dir() noexcept { return \"${PROJECT_BINARY_DIR}\"; }
")
    add_library(kavro-test-paths OBJECT "${gen}")
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:kavro-test-paths>)
  target_compile_options(${target} PRIVATE -include "${PROJECT_SOURCE_DIR}/cmake/kavro_test_paths.hpp")
  target_compile_definitions(${target} PRIVATE
    "KAVRO_SOURCE_DIR=kavro_test_source_dir()"
    "KAVRO_BINARY_DIR=kavro_test_binary_dir()")
endfunction()

function(kavro_test name)
  if(NOT KAVRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kavro_test_paths(${name})
  kavro_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

function(kavro_bench name)
  if(NOT KAVRO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  kavro_warnings(${name})
endfunction()

# kavro_bench_folder(SOURCES a_bench.cpp ... [DEPS ...] [REQUIRES targets...]
#                    [DEFINITIONS ...] [SYSTEM_INCLUDES ...])
#
# Each listed source becomes its own program, named after the file, linked
# with DEPS. Any other *_bench.cpp in the folder is built the same way, so a
# benchmark added without editing the list is still built (a shared list
# edited by two people once lost one). A folder whose REQUIRES targets are
# missing builds nothing.
function(kavro_bench_folder)
  if(NOT KAVRO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;REQUIRES;DEFINITIONS;SYSTEM_INCLUDES" ${ARGN})
  foreach(required IN LISTS ARG_REQUIRES)
    if(NOT TARGET ${required})
      return()
    endif()
  endforeach()
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp")
  list(SORT found)
  list(APPEND sources ${found})
  list(REMOVE_DUPLICATES sources)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    kavro_bench(${name} SOURCES "${source}" DEPS ${ARG_DEPS})
    target_compile_definitions(${name} PRIVATE
      KAVRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ${ARG_DEFINITIONS})
    if(ARG_SYSTEM_INCLUDES)
      target_include_directories(${name} SYSTEM PRIVATE ${ARG_SYSTEM_INCLUDES})
    endif()
  endforeach()
endfunction()

# kavro_component(<dir> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
#
# Builds kavro/<dir> as the static library kavro-<dir> from every *.cpp under
# the folder (tests and testing/ excluded), and every *_test.cpp under it as
# the one test executable kavro-<dir>-test. Files are globbed so that parallel
# work on one component never edits the same list.
function(kavro_component dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;OWN_TESTS" ${ARGN})
  string(REPLACE "_" "-" lib_suffix "${dir}")
  set(lib "kavro-${lib_suffix}")
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${src}")
    if(rel MATCHES "(^|/)testing/")
      continue()
    elseif(rel MATCHES "_test\\.cpp$")
      # Folders named in OWN_TESTS (each child its own) get a test executable
      # of their own, so one half-written test there stops no other build.
      set(own FALSE)
      foreach(parent IN LISTS ARG_OWN_TESTS)
        if(rel MATCHES "^${parent}/")
          set(own TRUE)
        endif()
      endforeach()
      if(NOT own)
        list(APPEND test_sources "${src}")
      endif()
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()
  list(SORT lib_sources)
  list(SORT test_sources)
  kavro_library(${lib} SOURCES ${lib_sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(test_sources)
    kavro_test(${lib}-test SOURCES ${test_sources} DEPS ${lib} ${ARG_TEST_DEPS})
  endif()
  foreach(parent IN LISTS ARG_OWN_TESTS)
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*")
    foreach(child IN LISTS children)
      if(NOT IS_DIRECTORY "${child}")
        continue()
      endif()
      file(GLOB_RECURSE child_tests CONFIGURE_DEPENDS "${child}/*_test.cpp")
      if(child_tests)
        get_filename_component(child_name "${child}" NAME)
        list(SORT child_tests)
        kavro_test(${lib}-${child_name}-test SOURCES ${child_tests} DEPS ${lib} ${ARG_TEST_DEPS})
      endif()
    endforeach()
  endforeach()
endfunction()

# kavro_route_test(NAME SCRIPT file.mjs [ARGS ...] [TIMEOUT seconds])
#
# A black-box check of the running program: `node SCRIPT --kavro <bin/kavro>
# --root <source dir> ARGS`, registered with CTest so it runs beside the unit
# tests under `ctest --parallel`. The script starts its own kavro on port 0 in
# its own data folder (shell/testing/lib.mjs), prints "N passed, N failed" and
# exits non-zero on any failure. The Node packages of shell/testing are
# installed once per run by the shared setup test.
function(kavro_route_test name)
  if(NOT KAVRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT TEST kavro-route-npm)
    add_test(NAME kavro-route-npm
      COMMAND bash "${PROJECT_SOURCE_DIR}/shell/testing/install-node-modules")
    set_tests_properties(kavro-route-npm PROPERTIES FIXTURES_SETUP kavro-route-npm TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND node "${ARG_SCRIPT}" --kavro "$<TARGET_FILE:kavro>" --root "${PROJECT_SOURCE_DIR}" ${ARG_ARGS}
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kavro-route-npm TIMEOUT ${ARG_TIMEOUT}
    LABELS route)
endfunction()
