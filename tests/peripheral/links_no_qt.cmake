# Run by ctest: the controller's test program, which links the controller and
# the kit alone, must load no Qt library. Fails as well when ldd says nothing
# useful, so a broken check cannot pass.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE failed)
if(failed OR NOT libraries MATCHES "libsodium")
  message(FATAL_ERROR "ldd could not list what ${PROGRAM} loads:\n${libraries}")
endif()
if(libraries MATCHES "libQt[0-9]*[A-Za-z]*\\.so")
  message(FATAL_ERROR "${PROGRAM} loads Qt; the controller library must link none:\n${libraries}")
endif()
