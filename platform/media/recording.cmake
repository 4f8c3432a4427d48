# Movies and pictures of the session windows: H.264 in a QuickTime container, and PNG.
pkg_check_modules(LIBAV_MOVIE REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
halvane_library(platform_media_recording
  SOURCES MovieWriter.cpp ImageWriter.cpp
  DEPS PkgConfig::LIBAV_MOVIE Qt6::Gui)
halvane_test(platform_media_recording_test
  SOURCES MovieWriter_test.cpp
  DEPS platform_media_recording Qt6::Gui
  QT)
