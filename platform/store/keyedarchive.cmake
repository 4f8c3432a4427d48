# Keyed archives (the reminder file of the update check) through libplist.
target_sources(platform_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/KeyedArchive.cpp)
halvane_test(platform_store_KeyedArchive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyedArchive_test.cpp
  DEPS platform_store)
