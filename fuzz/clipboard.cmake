# The clipboard's conversions of host payloads, built from their sources so that the
# targets need neither the session engine nor the session's windows.
halvane_fuzz(clipboard_payload_fuzz DEPS Qt6::Gui ZLIB::ZLIB)
target_sources(clipboard_payload_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/session/features/clipboard/HLVClipboardConversions.cpp
  ${PROJECT_SOURCE_DIR}/session/features/clipboard/HLVClipboardHtml.cpp
  ${PROJECT_SOURCE_DIR}/session/features/clipboard/HLVRTFDContainer.cpp
  ${PROJECT_SOURCE_DIR}/session/features/panels/HLVImageAdditions.cpp
  ${PROJECT_SOURCE_DIR}/session/engine/protocol/HLVDataCompression.cpp)
target_include_directories(clipboard_payload_fuzz PRIVATE ${PROJECT_SOURCE_DIR})

halvane_fuzz(rtf_text_fuzz DEPS Qt6::Gui)
target_sources(rtf_text_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/session/features/clipboard/HLVClipboardConversions.cpp
  ${PROJECT_SOURCE_DIR}/session/features/clipboard/HLVRTFDContainer.cpp
  ${PROJECT_SOURCE_DIR}/session/features/panels/HLVImageAdditions.cpp)
target_include_directories(rtf_text_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
