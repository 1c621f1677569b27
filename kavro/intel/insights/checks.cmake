# The insights and model-status commands through the running program, and
# the statistics of the cards against scipy and statsmodels.
kavro_route_test(kavro-intel-insights-routes
  SCRIPT "${CMAKE_CURRENT_LIST_DIR}/testing/insights_routes.mjs"
  ARGS --dev "$<TARGET_FILE:kavro-dev>")
if(KAVRO_BUILD_TESTS AND EXISTS /usr/bin/python3)
  add_test(NAME kavro-intel-insights-scipy
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/testing/check_stats.py" "$<TARGET_FILE:kavro-dev>")
endif()
