# The thread census of the normal build (tests/preload/ThreadCensus.cpp): every test of the
# fixture thread_census notes in the census whether one of its processes started a thread, and
# once they have run, the census check fails naming each one that tests/threads/threaded-tests.txt
# (the ThreadSanitizer build's set) leaves out. The census begins empty with its own probe's line.
add_executable(kvtest_thread_probe ${CMAKE_CURRENT_LIST_DIR}/thread_probe.cpp)
target_link_libraries(kvtest_thread_probe PRIVATE Threads::Threads)
if(NOT KAVELO_SANITIZE AND NOT KAVELO_TSAN)
  add_test(NAME threads.CensusBegins
    COMMAND sh -c "rm -f \"$0\" && exec \"$@\"" ${KAVELO_THREAD_CENSUS} ${ENV_PROGRAM} ${KAVELO_TEST_ENV} KVTEST_TEST_NAME=threads.CensusBegins
            $<TARGET_FILE:kvtest_thread_probe>)
  set_tests_properties(threads.CensusBegins PROPERTIES FIXTURES_SETUP thread_census TIMEOUT 60)
  add_test(NAME threads.EveryThreadedTestRunsUnderThreadSanitizer
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/census_check.sh ${KAVELO_THREAD_CENSUS}
            ${CMAKE_CURRENT_LIST_DIR}/threaded-tests.txt threads.CensusBegins)
  set_tests_properties(threads.EveryThreadedTestRunsUnderThreadSanitizer PROPERTIES
    FIXTURES_CLEANUP thread_census TIMEOUT 60)
endif()

# The census check's own verdicts, on small censuses and lists.
add_test(NAME threads.CensusCheckJudgesTheList
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/census_check_test.sh ${CMAKE_CURRENT_LIST_DIR}/census_check.sh
          ${CMAKE_CURRENT_BINARY_DIR}/census-check-test)
set_tests_properties(threads.CensusCheckJudgesTheList PROPERTIES TIMEOUT 60)
