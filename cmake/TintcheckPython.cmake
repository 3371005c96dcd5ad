# The Python tests and figures. They need Debian's own interpreter: its packages (Selenium, the
# Prometheus client) are the ones installed for them, and a wrapper earlier on PATH (pyenv's,
# say) lacks them and costs some 0.3 s for every start in a test host.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the tests")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# A Python test script, run with tests/ on the Python path, so that it imports the test bed as
# `testbed`; LABELS, ENVIRONMENT, ARGS (-v unless given) and a TIMEOUT (300 s unless given).
# A script that skips for want of something, with a reason that starts with "needs" (root, in
# testbed.ROOT_REASON, or a package), counts as skipped, not passed: unittest prints the reason
# for each case, in single quotes or, when it holds one, in double. ctest then counts the whole
# script as skipped even where another case failed, so such a skip is for every case of its
# script (a decorator of the class or the module); one case's skip says why otherwise, and the
# script passes. scripts/test fails on every skip but those for want of root in its run without
# root (scripts/check-skips).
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
    SKIP_REGULAR_EXPRESSION "skipped ['\"]needs "
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests;${test_ENVIRONMENT}")
endfunction()
