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
      if(NOT sources)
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

set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/cmake/unity-skip.txt")
