# Printing of documents the host sends.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
list(APPEND SESSION_FEATURE_SOURCES
  printing/HLVPrintController.cpp
  printing/HLVPdfOpener.cpp)
list(APPEND SESSION_FEATURE_DEPS PkgConfig::GIO)
