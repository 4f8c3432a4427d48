# The session features' parsers of back-end and host input: the upload credentials answer
# and the host's system information on its way to the health page.
halvane_fuzz(bucket_answer_fuzz DEPS nlohmann_json::nlohmann_json)
target_sources(bucket_answer_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/session/features/recording/HLVBucketAnswer.cpp)
target_include_directories(bucket_answer_fuzz PRIVATE ${PROJECT_SOURCE_DIR})

halvane_fuzz(host_info_fuzz DEPS nlohmann_json::nlohmann_json)
target_sources(host_info_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/session/features/chat/HLVHealthText.cpp)
target_include_directories(host_info_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
