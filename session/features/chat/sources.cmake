# Chat and the session's information windows (connection details, health page). The health
# page's web view is a module of its own (chat/CMakeLists.txt), loaded on first use.
list(APPEND SESSION_FEATURE_SOURCES
  chat/HLVCollaborationPart.cpp
  chat/HLVChatController.cpp
  chat/HLVConnectionInfoWindowController.cpp
  chat/HLVHealthCheckWindow.cpp
  chat/HLVHealthPageLoader.cpp
  chat/HLVHealthText.cpp)
