# The program's item in the desktop's tray (QSystemTrayIcon and its menu).
target_sources(platform_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StatusItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusItem.h)
