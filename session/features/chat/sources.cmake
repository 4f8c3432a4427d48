# Chat and the session's information windows.
list(APPEND SESSION_FEATURE_SOURCES
  chat/HLVCollaborationPart.cpp
  chat/HLVChatController.cpp)
