# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's description starts with a synopsis of its own; CPack
  # would put the project's summary before it.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
