# This computer's set-up and settings: the error report's log cut, built from its one
# source without the panes.
halvane_fuzz(log_tail_fuzz DEPS viewer_core Qt6::Core)
target_sources(log_tail_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/viewer/settings/HLVSendErrorReportBody.cpp)
target_include_directories(log_tail_fuzz PRIVATE ${PROJECT_SOURCE_DIR})

# The registration answer of this computer as a host: envelope, then the record in its
# message.
halvane_fuzz(configure_answer_fuzz DEPS viewer_wsrecords)
target_sources(configure_answer_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/viewer/settings/HLVUnattendedLoginConfigureAnswer.cpp)
target_include_directories(configure_answer_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
