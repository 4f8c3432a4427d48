# The clipboard exchange with the host.
list(APPEND SESSION_FEATURE_SOURCES
  clipboard/HLVClipboardPart.cpp)
