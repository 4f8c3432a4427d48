# The sign-in answer target also judges single sign-on token answers and version texts.
target_link_libraries(signin_answer_fuzz PRIVATE viewer_statusbar_rules)
