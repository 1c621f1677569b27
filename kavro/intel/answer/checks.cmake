# The answers of every intent on the trade fixtures through kavro-dev, in
# both printed forms, against their goldens; the two forms never drift apart.
if(KAVRO_BUILD_TESTS AND EXISTS /usr/bin/python3)
  add_test(NAME kavro-dev-intel-answer-golden
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/testing/answers_golden.py" "$<TARGET_FILE:kavro-dev>")
endif()
# A data folder as a new user makes it (a statement imported through the
# running program), then the answers of kavro-dev on it.
kavro_route_test(kavro-intel-answer-routes
  SCRIPT "${CMAKE_CURRENT_LIST_DIR}/testing/answer_routes.mjs"
  ARGS --dev "$<TARGET_FILE:kavro-dev>")
if(KAVRO_BUILD_TESTS)
  add_test(NAME kavro-dev-intel-answer-bad-plan
    COMMAND $<TARGET_FILE:kavro-dev> intel answer "{\"intent\":\"forecast\"}"
            "{\"filter\":{},\"currency\":\"EUR\",\"timezone\":\"UTC\",\"dayBasis\":\"close_time\"}"
            --trades "${CMAKE_CURRENT_LIST_DIR}/testing/answers-40.json")
  set_tests_properties(kavro-dev-intel-answer-bad-plan PROPERTIES PASS_REGULAR_EXPRESSION "bad intent")
endif()
# A count of closed trades through the running program in three currencies,
# on the demo and an imported statement, before and after ECB rates.
kavro_route_test(kavro-intel-count-routes
  SCRIPT "${CMAKE_CURRENT_LIST_DIR}/testing/count_routes.mjs"
  ARGS --dev "$<TARGET_FILE:kavro-dev>")
