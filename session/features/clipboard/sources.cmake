# The clipboard exchange with the host.
list(APPEND SESSION_FEATURE_SOURCES
  clipboard/HLVClipboardPart.cpp
  clipboard/HLVClipboardExchange.cpp
  clipboard/HLVClipboardConversions.cpp
  clipboard/HLVClipboardHtml.cpp
  clipboard/HLVRTFDContainer.cpp
  clipboard/HLVCopyPasteLoadingPanel.cpp)
list(APPEND SESSION_FEATURE_DEPS platform_ui platform_dispatch platform_store)
