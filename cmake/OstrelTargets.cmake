# Common settings for every target of the project.

function(ostrel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(OSTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=${OSTREL_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${OSTREL_SANITIZE})
  if(OSTREL_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# clang links its sanitizer runtimes into executables alone, which provide
# them to the shared objects they load.
if(OSTREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(OSTREL_RUNTIMES_IN_EXECUTABLES ON)
else()
  set(OSTREL_RUNTIMES_IN_EXECUTABLES OFF)
endif()

# ostrel_link_no_undefined(<shared library>): every symbol resolved at link
# time, but for the sanitizer runtimes the executable brings.
function(ostrel_link_no_undefined target)
  if(NOT OSTREL_RUNTIMES_IN_EXECUTABLES)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# ostrel_c_host_program(<executable>): a C program loading our C++ shared
# objects. It then carries the C++ parts of the sanitizer runtimes as well.
function(ostrel_c_host_program target)
  if(OSTREL_RUNTIMES_IN_EXECUTABLES)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

# ostrel_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <name>])
# One GoogleTest executable per library; each test case becomes its own CTest
# entry so that ctest can run them in parallel and report them by name. Tests
# sharing a RESOURCE_LOCK never run at the same time (real agents, which
# system-wide notifications reach).
function(ostrel_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_BUILD_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  ostrel_target_defaults(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${ARG_NAME}."
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds every immediate sub-folder of the current source folder that has a CMakeLists.txt.
function(ostrel_add_present_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
