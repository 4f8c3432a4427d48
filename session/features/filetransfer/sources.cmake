# The file-transfer helpers' command lines and their start.
# The fixed words a web-launched session hands each helper in place of an account (in the
# order: file-transfer action, host-to-viewer drag, viewer-to-host drag, paste from host,
# and the same three for several files); the helpers expect exactly these.
set(HALVANE_HELPER_WEB_WORDS
  "WebUser:Tromixnal,WebuserDHV:KolquintRZT,WebuserDVH:DorqueltSXN,WebuserPHV:fanlorgmKQZ,WebuserMDHV:TulbrenqoxJRW,WebuserMDVH:hirnlomaQTZX,WebuserMPHV:GenvoltrXQKS"
  CACHE STRING "Fixed user and word pairs a web-launched session gives the file-transfer helpers")
list(APPEND SESSION_FEATURE_SOURCES
  filetransfer/HLVHelperLaunch.cpp
  filetransfer/HLVHelperLauncher.cpp)
set_source_files_properties(filetransfer/HLVHelperLaunch.cpp PROPERTIES
  COMPILE_DEFINITIONS "HALVANE_HELPER_WEB_WORDS=\"${HALVANE_HELPER_WEB_WORDS}\"")
