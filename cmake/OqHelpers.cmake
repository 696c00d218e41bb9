# Small helpers shared by the CMakeLists of every folder.

# Runs moc for a target that links Qt directly.
function(oq_automoc_if_qt target)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^Qt6::")
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# Adds a sub-folder when it has a CMakeLists.txt, so that areas can grow one at a time.
function(oq_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order.
function(oq_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# oq_add_gtest(NAME SOURCES a_test.cpp ... LIBS lib ... [PROPERTIES ...])
# One test program; ctest learns its cases through gtest_discover_tests.
function(oq_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ostrelquillan_options ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  oq_automoc_if_qt(${name} ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    OQ_BUILD_DIR="${CMAKE_BINARY_DIR}"
    OQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OQ_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
endfunction()

# oq_add_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program in build/bench/.
function(oq_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ostrelquillan_options ${B_LIBS} benchmark::benchmark)
  oq_automoc_if_qt(${name} ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE
    OQ_BUILD_DIR="${CMAKE_BINARY_DIR}" OQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# oq_install(TARGET KIND): puts a target in its place, in the build tree and in the installed one,
# with a RUNPATH that finds the project's libraries in the installed lib/ folder only:
#   PROGRAM  bin/                    what people and the system service run
#   TOOL     libexec/ostrelquillan/  helpers that only the project's programs run
#   LIBRARY  lib/
# Programs and tools are listed in the global property OQ_PROGRAMS (the command-line test runs
# each of them).
function(oq_install target kind)
  if(kind STREQUAL "PROGRAM")
    set(folder bin)
    set(runpath "$ORIGIN/../lib")
  elseif(kind STREQUAL "TOOL")
    set(folder libexec/ostrelquillan)
    set(runpath "$ORIGIN/../../lib")
  elseif(kind STREQUAL "LIBRARY")
    set(folder lib)
    set(runpath "$ORIGIN")
  else()
    message(FATAL_ERROR "oq_install: KIND is PROGRAM, TOOL or LIBRARY, not ${kind}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  if(kind STREQUAL "LIBRARY")
    install(TARGETS ${target} LIBRARY DESTINATION ${folder})
  else()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder})
    install(TARGETS ${target} RUNTIME DESTINATION ${folder})
    set_property(GLOBAL APPEND PROPERTY OQ_PROGRAMS ${target})
  endif()
endfunction()

# oq_install_data(FILE ... [DESTINATION FOLDER]): data files, by default to share/ostrelquillan/
# (files the build makes are named by their path in the build tree).
function(oq_install_data)
  cmake_parse_arguments(D "" "DESTINATION" "" ${ARGN})
  if(NOT D_DESTINATION)
    set(D_DESTINATION share/ostrelquillan)
  endif()
  install(FILES ${D_UNPARSED_ARGUMENTS} DESTINATION ${D_DESTINATION})
endfunction()

# oq_stop_for_missing_data(OUTPUT WHAT): the build step of a file whose inputs scripts/setup.sh
# installs, when they are missing: it stops the build and says what to run.
function(oq_stop_for_missing_data output what)
  get_filename_component(name ${output} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E echo "error: ${name} cannot be made: ${what} is missing: run scripts/setup.sh"
    COMMAND ${CMAKE_COMMAND} -E false
    COMMENT "Checking the data for ${name}"
    VERBATIM)
endfunction()

# oq_add_library(NAME [SHARED|STATIC] DIRS dir ... LIBS ... ): sources found in the given folders
# (recursively), with the first folder as the include root. Shared ones are installed.
function(oq_add_library name kind)
  cmake_parse_arguments(L "" "INCLUDE_ROOT" "DIRS;LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${name} ${kind} ${sources})
  target_include_directories(${name} PUBLIC ${L_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ostrelquillan_options ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  oq_automoc_if_qt(${name} ${L_LIBS} ${L_PRIVATE_LIBS})
  if(kind STREQUAL "SHARED")
    oq_install(${name} LIBRARY)
  endif()
endfunction()

# oq_system_libraries_only(TARGET): for a tool that App runs every second and that links no shared
# library of ours. The C++ runtime is linked in (except in sanitizer builds, whose runtime must see
# the shared one), and the tool has no RUNPATH: with one, the loader looks for every system library
# in each of its folders first.
function(oq_system_libraries_only target)
  if(NOT OQ_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
endfunction()
