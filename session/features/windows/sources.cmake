# The session windows: the monitor switching panels.
list(APPEND SESSION_FEATURE_SOURCES
  windows/HLVMonitorPanels.cpp)
