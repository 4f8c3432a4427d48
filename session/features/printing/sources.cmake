# Printing of documents the host sends.
list(APPEND SESSION_FEATURE_SOURCES
  printing/HLVPrintController.cpp)
