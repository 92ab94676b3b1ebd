# The caller library's CMake package. find_package(UpdateCaller CONFIG) gives
# - UpdateCaller::update_caller, the static library of the consumer's own architecture
#   (32-bit x86 or x64, by CMAKE_SIZEOF_VOID_P) and the folder of update_caller.h;
# - UpdateCaller::updater, the imported executable updater.exe (a 32-bit program, for
#   applications of either architecture), so that $<TARGET_FILE:UpdateCaller::updater> copies
#   it beside the application.
# The package is not found if it holds no library of the consumer's architecture.
# MIT licence: LICENSE, at the top of the install folder, beside updater.exe.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_update_caller_arch x64)
else()
    set(_update_caller_arch x86)
endif()
set(_update_caller_targets "${CMAKE_CURRENT_LIST_DIR}/UpdateCallerTargets-${_update_caller_arch}.cmake")
if(NOT EXISTS "${_update_caller_targets}")
    set(UpdateCaller_FOUND FALSE)
    set(UpdateCaller_NOT_FOUND_MESSAGE
        "this install of UpdateCaller holds no ${_update_caller_arch} library (${_update_caller_targets})")
    unset(_update_caller_arch)
    unset(_update_caller_targets)
    return()
endif()
include("${_update_caller_targets}")
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/UpdateCallerUpdater.cmake")
    include("${CMAKE_CURRENT_LIST_DIR}/UpdateCallerUpdater.cmake")
endif()
unset(_update_caller_arch)
unset(_update_caller_targets)
