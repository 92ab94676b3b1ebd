# Prints the names of a script's cases as tests/e2e/CMakeLists.txt registers them, one a line,
# or fails naming the line of a script it refuses:
#   cmake -DSCRIPT=PATH -P tests/e2e/list_cases.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/e2e_cases.cmake)
e2e_case_names("${SCRIPT}" names)
list(JOIN names "\n" text)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${text}")
