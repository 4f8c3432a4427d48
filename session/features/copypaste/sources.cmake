# Files copied and pasted across.
list(APPEND SESSION_FEATURE_SOURCES
  copypaste/HLVFilesPart.cpp)
