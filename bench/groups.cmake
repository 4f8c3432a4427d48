# Group editor: reload and selection change with 10 000 computers in 500 open groups.
add_executable(groups_bench ${CMAKE_CURRENT_LIST_DIR}/groups_bench.cpp)
target_compile_options(groups_bench PRIVATE ${HALVANE_WARNINGS})
target_link_libraries(groups_bench PRIVATE viewer_groups)
