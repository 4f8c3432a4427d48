# Movies, snapshots and their upload.
list(APPEND SESSION_FEATURE_SOURCES
  recording/HLVRecordingPart.cpp)
