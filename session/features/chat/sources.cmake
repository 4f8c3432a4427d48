# Chat.
list(APPEND SESSION_FEATURE_SOURCES
  chat/HLVCollaborationPart.cpp)
