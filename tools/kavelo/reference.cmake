# kavelo's reference as the built program makes it from its own commands:
#   cmake -DKAVELO=<program> -DMODE=man -DOUTPUT=<file> -P reference.cmake
#       writes the man page;
#   cmake -DKAVELO=<program> -DMODE=check|write -DDOCS=<docs/kavelo.md> -P reference.cmake
#       compares the command reference of docs/kavelo.md (between its two marker lines) with the
#       program's, or writes the program's there.
set(begin_marker "<!-- The command reference below is made by kavelo from its own commands (./dev reference writes it): edit those, not this. -->")
set(end_marker "<!-- The end of the command reference made by kavelo. -->")

function(printed form output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${KAVELO} __reference ${form}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kavelo __reference ${form} ended with ${status}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "man")
  printed(man text)
  file(WRITE ${OUTPUT}.part "${text}")
  file(RENAME ${OUTPUT}.part ${OUTPUT})
  return()
endif()

file(READ ${DOCS} docs)
string(FIND "${docs}" "${begin_marker}\n" begin)
string(FIND "${docs}" "${end_marker}\n" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${DOCS} lacks the marker lines of the command reference:\n${begin_marker}\n${end_marker}")
endif()
string(LENGTH "${begin_marker}\n" begin_length)
math(EXPR start "${begin} + ${begin_length}")
math(EXPR length "${end} - ${start}")
string(SUBSTRING "${docs}" ${start} ${length} checked_in)
printed(markdown made)
if(MODE STREQUAL "write")
  if(NOT checked_in STREQUAL made)
    string(SUBSTRING "${docs}" 0 ${start} head)
    string(SUBSTRING "${docs}" ${end} -1 tail)
    file(WRITE ${DOCS} "${head}${made}${tail}")
    message(STATUS "${DOCS}: the command reference written again")
  endif()
  return()
endif()
if(NOT checked_in STREQUAL made)
  file(WRITE ${OUTPUT_DIR}/reference-in-docs.md "${checked_in}")
  file(WRITE ${OUTPUT_DIR}/reference-made.md "${made}")
  execute_process(COMMAND diff -u ${OUTPUT_DIR}/reference-in-docs.md ${OUTPUT_DIR}/reference-made.md)
  message(FATAL_ERROR "The command reference of docs/kavelo.md is not the one kavelo makes from its commands "
                      "(the difference above); run ./dev reference to write it again.")
endif()
