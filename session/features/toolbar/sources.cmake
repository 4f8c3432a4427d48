# The session toolbar, its drawer, the session's own buttons, and the states of the controls.
list(APPEND SESSION_FEATURE_SOURCES
  toolbar/HLVToolBar.cpp
  toolbar/HLVToolbarDrawer.cpp
  toolbar/HLVSessionButtons.cpp
  toolbar/HLVSessionImages.cpp
  toolbar/HLVSessionCommands_controls.cpp)
# The toolbar's and drawer's pictures (toolbar/images, drawn by make_images.py).
qt6_add_resources(SESSION_FEATURE_SOURCES toolbar/HLVSessionImages.qrc)
