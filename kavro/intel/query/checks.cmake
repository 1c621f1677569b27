# The interpreter through kavro-dev: the plan as the ask_question result
# writes it (field order), the known names, and the fixed notUnderstood.
if(KAVRO_BUILD_TESTS)
  add_test(NAME kavro-dev-intel-parse-plan
    COMMAND $<TARGET_FILE:kavro-dev> intel parse "Qual è il mio win rate sugli short di questo mese su binance main?"
            --accounts "[\"Binance Main\",\"IB\"]" --symbols "[\"BTCUSDT\"]")
  set_tests_properties(kavro-dev-intel-parse-plan PROPERTIES PASS_REGULAR_EXPRESSION
    "^\\{\"intent\":\"metric\",\"metric\":\"win_rate\",\"groupBy\":null,\"order\":\"desc\",\"limit\":null,\"period\":\\{\"kind\":\"this_month\"\\},\"accounts\":\\[\"Binance Main\"\\],\"symbols\":\\[\\],\"sessions\":\\[\\],\"direction\":\"short\",\"reductionPct\":null\\}\n$")
  add_test(NAME kavro-dev-intel-parse-not-understood COMMAND $<TARGET_FILE:kavro-dev> intel parse "ieri")
  set_tests_properties(kavro-dev-intel-parse-not-understood PROPERTIES PASS_REGULAR_EXPRESSION
    "^\\{\"messageIt\":\"Non ho capito la domanda\\. Kavro risponde a domande su risultati, costi, statistiche e operazioni: ecco alcuni esempi\\.\",\"suggestions\":\\[\"Quanto ho guadagnato negli ultimi 30 giorni\\?\",")
  add_test(NAME kavro-dev-intel-parse-bad-names COMMAND $<TARGET_FILE:kavro-dev> intel parse "pnl" --accounts "{}")
  set_tests_properties(kavro-dev-intel-parse-bad-names PROPERTIES WILL_FAIL TRUE)
endif()
# The record-order plan and its stored tree never drift apart.
if(KAVRO_BUILD_TESTS AND EXISTS /usr/bin/python3)
  add_test(NAME kavro-dev-intel-parse-tree
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/testing/plan_drift.py" "$<TARGET_FILE:kavro-dev>")
endif()
# Two items of one kind offered as a choice, and a period that ended green
# or red, through the running program on the demo and an MT4 statement.
kavro_route_test(kavro-intel-either-routes
  SCRIPT "${CMAKE_CURRENT_LIST_DIR}/testing/either_routes.mjs")
