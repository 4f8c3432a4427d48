# Instant access: the back end's ":"-separated answers and the broker's host lists.
halvane_fuzz(instant_answer_fuzz DEPS viewer_instantaccess)
target_include_directories(instant_answer_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
