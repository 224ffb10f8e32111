# Writes the completion script of one shell as the built kavelo prints it:
#   cmake -DKAVELO=<program> -DSHELL_NAME=<bash|zsh|fish> -DOUTPUT=<file> -P completion.cmake
execute_process(COMMAND ${KAVELO} completion ${SHELL_NAME}
                OUTPUT_FILE ${OUTPUT}.part
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "kavelo completion ${SHELL_NAME} ended with ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
