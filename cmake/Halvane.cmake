# Shared build rules: warnings, sanitizers, and helpers for libraries and tests.

set(HALVANE_WARNINGS -Wall -Wextra)
if(HALVANE_WERROR)
  list(APPEND HALVANE_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's flow analysis reports std::function members inside <regex> and <variant> as
    # maybe-uninitialized once sanitizers and -O2 meet; keep it a warning.
    list(APPEND HALVANE_WARNINGS -Wno-error=maybe-uninitialized)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      # At -O3 it also sees overlapping or out-of-bounds copies in std::string's operator+
      # and insert that cannot happen.
      list(APPEND HALVANE_WARNINGS -Wno-error=restrict -Wno-error=array-bounds)
    endif()
  endif()
endif()

if(HALVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the hundred-odd sanitized test programs several times faster than the default
# linker; it comes with clang's packages.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  find_program(HALVANE_LLD NAMES ld.lld)
  if(HALVANE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# halvane_library(<name> SOURCES ... [DEPS ...] [QT])
# One static library per folder; the folder's parent is on the include path so that
# code includes "platform/store/PlistFile.h" style paths from the project root.
function(halvane_library name)
  cmake_parse_arguments(A "QT" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  if(A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# halvane_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [QT] [TIMEOUT s] [ENV ...] [ALONE])
# A GoogleTest program registered with CTest; Qt tests run on the offscreen platform.
# The programs of one folder (its CMakeLists.txt and the *.cmake files it includes) build as
# one executable, <folder>_tests, so that the unity build parses GoogleTest and Qt once per
# batch and links once per folder; each program stays a CTest test of its own name that runs,
# in a process of its own, only the tests written in its own files (--test-files, read by
# tests/support/TestMain.cpp). ALONE keeps a program in an
# executable of its own: for one whose code cannot share a process image with the others.
# <name> stays a build target that builds the executable the test runs.
function(halvane_test name)
  cmake_parse_arguments(A "QT;ALONE" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(HALVANE_SKIP_MISSING_TESTS)
    # Work-in-progress trees only: a test whose sources are not written yet is left out.
    foreach(src ${A_SOURCES})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        message(WARNING "${name}: ${src} missing, test left out")
        return()
      endif()
    endforeach()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    # Only bounds how long a hung program takes to fail; a loaded two-core machine under the
    # sanitizers runs some programs for a couple of minutes.
    set(A_TIMEOUT 300)
  endif()

  if(A_ALONE)
    _halvane_test_executable(${name} "${A_SOURCES}" "${A_DEPS}" ${A_QT})
    add_test(NAME ${name} COMMAND ${name})
  else()
    set(sources "")
    foreach(src ${A_SOURCES})
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
      list(APPEND sources "${src}")
    endforeach()
    # The files are given from the project's root: what TestInfo::file() ends with whether the
    # compiler saw an absolute path or one made relative for the cache.
    set(files "")
    foreach(src ${sources})
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src}")
      list(APPEND files "${rel}")
    endforeach()
    list(JOIN files "," files)
    _halvane_merged_test_name(exe)
    get_directory_property(tests HALVANE_TESTS)
    if(NOT tests)
      cmake_language(DEFER DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" CALL _halvane_merge_tests)
    endif()
    set_property(DIRECTORY APPEND PROPERTY HALVANE_TESTS ${name})
    set_property(DIRECTORY APPEND PROPERTY HALVANE_TEST_SOURCES ${sources})
    set_property(DIRECTORY APPEND PROPERTY HALVANE_TEST_DEPS ${A_DEPS})
    if(A_QT)
      set_property(DIRECTORY PROPERTY HALVANE_TEST_QT ON)
    endif()
    # The program's name stays a target (callers add dependencies to it, and build it by name).
    add_custom_target(${name})
    add_test(NAME ${name} COMMAND ${exe} "--test-files=${files}")
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HALVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};HALVANE_BUILD_DIR=${PROJECT_BINARY_DIR};HALVANE_BIN_DIR=${PROJECT_BINARY_DIR}/bin;${A_ENV}")
endfunction()

function(_halvane_test_executable name sources deps)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  if(HALVANE_SANITIZE)
    # A test's own code is scaffolding whose speed does not matter, and optimising its
    # sanitized assertions is most of the build's time; the code under test keeps its level.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock halvane_test_main)
  if(ARGN)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# The folder's executable: its path from the project's root, "/" made "_", then "_tests".
function(_halvane_merged_test_name out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" rel "${rel}")
  if(NOT rel)
    set(rel halvane)
  endif()
  set(${out} "${rel}_tests" PARENT_SCOPE)
endfunction()

# Deferred to the end of a folder: the folder's one test executable, from every program it
# registered.
function(_halvane_merge_tests)
  _halvane_merged_test_name(exe)
  get_directory_property(tests HALVANE_TESTS)
  get_directory_property(sources HALVANE_TEST_SOURCES)
  get_directory_property(deps HALVANE_TEST_DEPS)
  get_directory_property(qt HALVANE_TEST_QT)
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES deps)
  if(qt)
    _halvane_test_executable(${exe} "${sources}" "${deps}" QT)
  else()
    _halvane_test_executable(${exe} "${sources}" "${deps}")
  endif()
  halvane_unity_groups(${exe})
  foreach(test ${tests})
    # What was added to the program's target (the fixtures, a helper program) is needed by
    # the executable; building the program's name builds the executable.
    get_target_property(needs ${test} MANUALLY_ADDED_DEPENDENCIES)
    if(needs)
      add_dependencies(${exe} ${needs})
    endif()
    add_dependencies(${test} ${exe})
  endforeach()
endfunction()
