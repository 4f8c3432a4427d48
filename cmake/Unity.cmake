# Unity builds: a target's sources are compiled a batch at a time, so the Qt, GoogleTest and
# standard headers are parsed, and their inline code generated, once per batch instead of
# once per file: several times less compile time on a small machine. Names private to a
# file then share a scope with the rest of its batch; the files listed in
# cmake/unity-skip.txt still define such names twice and are compiled alone.

set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)

# Applies cmake/unity-skip.txt to every target that compiles one of its files; called once all
# targets exist.
function(halvane_unity_skips)
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/unity-skip.txt" lines REGEX "^[^#]")
  set(skip "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line)
      list(APPEND skip "${PROJECT_SOURCE_DIR}/${line}")
    endif()
  endforeach()
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(sources ${target} SOURCES)
      get_target_property(grouped ${target} HALVANE_UNITY_GROUPED)
      if(NOT sources OR grouped)
        continue()
      endif()
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
                   OUTPUT_VARIABLE path)
        if(path IN_LIST skip)
          set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

# The names a source file defines at the start of a line, the way this project writes its
# file-level declarations (types, aliases, functions, constants, matchers): what could clash
# with another file of its batch. Declarations split over lines or indented are not seen;
# the compiler still reports a clash they make.
function(_halvane_file_level_names out src)
  file(STRINGS "${src}" lines REGEX "^[A-Za-z_]")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_|namespace|using namespace|extern \"C\")")
      continue()
    endif()
    if(line MATCHES "^(template *<.*> *)?(struct|class|union|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_3}")
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(MATCHER|MATCHER_P[0-9]*|ACTION|ACTION_P[0-9]*) *\\( *([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]([A-Za-z_][A-Za-z0-9_]*) *[(={[;]")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^(operator|main|PrintTo)$")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# halvane_unity_groups(<target>): batches of at most CMAKE_UNITY_BUILD_BATCH_SIZE of the
# target's C++ sources in which no two files define the same file-level name, so that files
# that would clash in the usual batches still share one (the test executables, whose files
# define many look-alike helpers). The skip list does not apply to such a target. The batches
# are made when the build is configured, not on every edit of a file (that would move files
# between batches and recompile them): a name added since then that clashes is reported by the
# compiler, and configuring again (scripts/configure) regroups.
function(halvane_unity_groups target)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(count 0)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
    # Made by the build (Qt's resource compiler): it compiles alone. Known by its property,
    # not by whether it is there yet: once built, it would take a place in a batch at the
    # next configure and move other files between batches, recompiling them all.
    get_source_file_property(generated "${path}" TARGET_DIRECTORY ${target} GENERATED)
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(generated OR alone OR NOT EXISTS "${path}")
      continue()
    endif()
    _halvane_file_level_names(names "${path}")
    set(group 0)
    while(group LESS count)
      if(size_${group} LESS CMAKE_UNITY_BUILD_BATCH_SIZE)
        set(clash FALSE)
        foreach(name ${names})
          if(name IN_LIST names_${group})
            set(clash TRUE)
            break()
          endif()
        endforeach()
        if(NOT clash)
          break()
        endif()
      endif()
      math(EXPR group "${group} + 1")
    endwhile()
    if(group EQUAL count)
      math(EXPR count "${count} + 1")
      set(size_${group} 0)
      set(names_${group} "")
    endif()
    math(EXPR size_${group} "${size_${group}} + 1")
    list(APPEND names_${group} ${names})
    set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP "${target}_${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP HALVANE_UNITY_GROUPED ON)
endfunction()

set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/cmake/unity-skip.txt")
