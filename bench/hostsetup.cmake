# The error report's body from seven large logs: speed and memory above the baseline. Built
# from the body's one source without the sanitizers, whose allocator would hide the memory
# the body takes.
add_executable(error_report_bench ${CMAKE_CURRENT_LIST_DIR}/error_report_bench.cpp
  ${PROJECT_SOURCE_DIR}/viewer/settings/HLVSendErrorReportBody.cpp
  ${PROJECT_SOURCE_DIR}/platform/text/Characters.cpp
  ${PROJECT_SOURCE_DIR}/platform/text/Utf16Cut.cpp)
target_compile_options(error_report_bench PRIVATE ${HALVANE_WARNINGS} -fno-sanitize=all -O2)
target_link_options(error_report_bench PRIVATE -fno-sanitize=all)
target_include_directories(error_report_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(error_report_bench PRIVATE Qt6::Core)
