# Clipboard: gzip against plain zlib, a screenshot to the host's payload, the GUI thread
# during a large typed send, and the memory of a large host payload.
add_executable(clipboard-bench clipboard_bench.cpp)
target_compile_options(clipboard-bench PRIVATE ${HALVANE_WARNINGS})
target_link_libraries(clipboard-bench PRIVATE session_features ZLIB::ZLIB)
