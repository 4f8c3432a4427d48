# The session toolbar, its drawer, and the states of the controls.
list(APPEND SESSION_FEATURE_SOURCES
  toolbar/HLVToolBar.cpp
  toolbar/HLVToolbarDrawer.cpp
  toolbar/HLVSessionCommands_controls.cpp)
