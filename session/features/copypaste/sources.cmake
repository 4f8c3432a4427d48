# Files copied and pasted across, and the session's files part.
list(APPEND SESSION_FEATURE_SOURCES
  copypaste/HLVFilesPart.cpp
  copypaste/HLVCopyPasteController.cpp)
