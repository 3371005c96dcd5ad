# The Python tests and figures. They need Debian's own interpreter: its packages (Selenium, the
# Prometheus client) are the ones installed for them, and a wrapper earlier on PATH (pyenv's,
# say) lacks them and costs some 0.3 s for every start in a test host.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the tests")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# A Python test script, run with tests/ on the Python path, so that it imports the test bed as
# `testbed`; LABELS, ENVIRONMENT, ARGS (-v unless given) and a TIMEOUT (300 s unless given).
# A script whose cases the test bed skipped for want of root (testbed.ROOT_REASON, which
# unittest prints for each case) counts as skipped, not passed: only root runs them at all.
function(tintcheck_python_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 test "" "TIMEOUT" "LABELS;ENVIRONMENT;ARGS")
  if(NOT test_TIMEOUT)
    set(test_TIMEOUT 300)
  endif()
  if(NOT test_ARGS)
    set(test_ARGS -v)
  endif()
  cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(GET script PARENT_PATH folder)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script} ${test_ARGS} WORKING_DIRECTORY ${folder})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${test_TIMEOUT} LABELS "${test_LABELS}"
    SKIP_REGULAR_EXPRESSION "skipped 'needs root"
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests;${test_ENVIRONMENT}")
endfunction()
