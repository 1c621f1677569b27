# The four MQL programs of the MetaTrader bridge, embedded in kavro-app byte
# for byte when the sources change; the bridge tests write generated export
# folders with the connectors' testing library.
set(kavro_mql_dir "${CMAKE_CURRENT_SOURCE_DIR}/bridge/mql")
set(kavro_mql_files
    "${kavro_mql_dir}/Kavro_Bridge.mq5" "${kavro_mql_dir}/Kavro_Bridge.mq4"
    "${kavro_mql_dir}/Kavro_Export.mq5" "${kavro_mql_dir}/Kavro_Export.mq4")
set(kavro_mql_cpp "${CMAKE_CURRENT_BINARY_DIR}/bridge_mql_texts.cpp")
add_custom_command(
  OUTPUT "${kavro_mql_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DDIR=${kavro_mql_dir}" "-DOUT=${kavro_mql_cpp}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/bridge/embed_mql.cmake"
  DEPENDS ${kavro_mql_files} "${CMAKE_CURRENT_SOURCE_DIR}/bridge/embed_mql.cmake"
  COMMENT "Embedding the MetaTrader bridge programs"
  VERBATIM)
target_sources(kavro-app PRIVATE "${kavro_mql_cpp}")
if(TARGET kavro-app-test)
  target_link_libraries(kavro-app-test PRIVATE kavro-connectors-testing)
endif()
