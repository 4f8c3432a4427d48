# Monitor records, split windows, switching, resolutions and saved window places.
list(APPEND SESSION_FEATURE_SOURCES
  monitors/HLVMonitorLayout.cpp
  monitors/HLVViewerResolutionHandler.cpp
  monitors/HLVMutliMonitorController.cpp
  monitors/HLVSaveCoordinates.cpp
  monitors/HLVMonitors.cpp
  monitors/HLVSessionCommands_monitors.cpp)
list(APPEND SESSION_FEATURE_DEPS session_engine_media session_engine_input platform_ui)
