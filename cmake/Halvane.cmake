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

# halvane_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [QT] [TIMEOUT s] [ENV ...])
# A GoogleTest program registered with CTest; Qt tests run on the offscreen platform.
function(halvane_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(HALVANE_SKIP_MISSING_TESTS)
    # Work-in-progress trees only: a test whose sources are not written yet is left out.
    foreach(src ${A_SOURCES})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        message(WARNING "${name}: ${src} missing, test left out")
        return()
      endif()
    endforeach()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  if(HALVANE_SANITIZE)
    # A test's own code is scaffolding whose speed does not matter, and optimising its
    # sanitized assertions is most of the build's time; the code under test keeps its level.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock halvane_test_main)
  if(A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HALVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};HALVANE_BUILD_DIR=${PROJECT_BINARY_DIR};HALVANE_BIN_DIR=${PROJECT_BINARY_DIR}/bin;${A_ENV}")
endfunction()
