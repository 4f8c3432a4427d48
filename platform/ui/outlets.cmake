# The one way a control gets its outlet name as object and accessible name.
target_sources(platform_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Outlets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Outlets.h)
