# ask_question and the conversations through the running program, with
# loopback stand-ins of a local model server and of a hosted service (TLS).
kavro_route_test(kavro-intel-question-routes
  SCRIPT "${CMAKE_CURRENT_LIST_DIR}/testing/question_routes.mjs")
