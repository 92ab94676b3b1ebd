# The caller library's CMake package: find_package(UpdateCaller CONFIG) gives the imported
# target UpdateCaller::update_caller (the static library and the folder of update_caller.h).
# MIT licence: LICENSE, at the top of the install folder (three folders up from this file).
include("${CMAKE_CURRENT_LIST_DIR}/UpdateCallerTargets.cmake")
