# The folder a file manager pasted into (QFileSystemWatcher and the file manager's bus name).
target_sources(platform_system PRIVATE FileManagerProbe.cpp FileManagerProbe.h)
halvane_test(platform_system_FileManagerProbe_test
  SOURCES FileManagerProbe_test.cpp
  DEPS platform_system QT TIMEOUT 300)
