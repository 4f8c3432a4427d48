# The whiteboard's tool window.
list(APPEND SESSION_FEATURE_SOURCES
  whiteboard/HLVViewerWhiteBoardWindow.cpp)
