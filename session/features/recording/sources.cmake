# Movies, snapshots and their upload.
list(APPEND SESSION_FEATURE_SOURCES
  recording/HLVRecordingPart.cpp
  recording/HLVMovieRecorder.cpp
  recording/HLVScreenShotUpload.cpp
  recording/HLVBucketAnswer.cpp)
list(APPEND SESSION_FEATURE_DEPS platform_media_recording platform_http platform_ui)
