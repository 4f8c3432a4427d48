# The session's popovers, overlays and small panels.
list(APPEND SESSION_FEATURE_SOURCES
  panels/HLVImageAdditions.cpp
  panels/HLVSessionPanels.cpp
  panels/HLVSessionViews.cpp)
