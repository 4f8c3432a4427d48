# Chat and the session's information windows (connection details, health page).
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets WebChannel)
list(APPEND SESSION_FEATURE_SOURCES
  chat/HLVCollaborationPart.cpp
  chat/HLVChatController.cpp
  chat/HLVConnectionInfoWindowController.cpp
  chat/HLVHealthCheckWindow.cpp
  chat/HLVWebHealthPage.cpp
  chat/HLVHealthText.cpp)
list(APPEND SESSION_FEATURE_DEPS Qt6::WebEngineWidgets Qt6::WebChannel)
