# The monitor texts (layout, monitor/resolution items) and the resolution lists, built from
# their sources so that the targets need neither the session engine nor a display.
foreach(target monitor_layout_fuzz resolution_list_fuzz)
  halvane_fuzz(${target} DEPS Qt6::Core)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/session/features/monitors/HLVMonitorLayout.cpp
    ${PROJECT_SOURCE_DIR}/session/features/monitors/HLVViewerResolutionHandler.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endforeach()
