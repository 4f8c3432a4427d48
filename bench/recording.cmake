# Recording: painted frames with a recording running against without, for one 1080p window
# and for three monitor windows, with the main thread's time per capture, the encoder
# backlog and the memory a recording adds.
add_executable(halvane-recording-bench ${CMAKE_CURRENT_LIST_DIR}/RecordingBench.cpp)
target_compile_options(halvane-recording-bench PRIVATE ${HALVANE_WARNINGS})
target_link_libraries(halvane-recording-bench PRIVATE session_features Qt6::Widgets)
