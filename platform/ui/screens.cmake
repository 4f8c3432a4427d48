# The desktop's screens in the y-up form the session's window placement uses.
target_sources(platform_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Screens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Screens.h)
