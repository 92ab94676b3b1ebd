# The benchmarks: on the host the core's figures (Google Benchmark) and the copy watcher of the
# wake-up benchmark; for Windows the programs that the Wine benchmarks run. bench/run.sh
# builds both (presets bench-host and bench-win32) and runs them.
if(WIN32)
    # The process an update waits for (and the program it restarts), the baselines and the
    # driver, compiled and linked like the updater. The bare baselines (the updater's calls,
    # and a one-call copy) also carry the updater's resources, so that their box is the same
    # (the manifest selects the common controls the box is drawn with).
    foreach(program bench_target bench_bare bench_driver)
        add_executable(${program} WIN32 bench/${program}.cpp)
    endforeach()
    # The driver finds, reads and dismisses boxes as the end-to-end driver does.
    target_sources(bench_driver PRIVATE tests/e2e/message_boxes.cpp)
    target_include_directories(bench_driver PRIVATE tests/e2e)
    add_executable(bench_copy WIN32 bench/bench_bare.cpp)
    target_compile_definitions(bench_copy PRIVATE BENCH_ONE_CALL_COPY)
    # The updater's calls with the flush of the temporary file before the move.
    add_executable(bench_flush WIN32 bench/bench_bare.cpp)
    target_compile_definitions(bench_flush PRIVATE BENCH_FLUSH)
    foreach(program bench_bare bench_flush bench_copy)
        # The updater's resources, and its core's reader of the program file's headers.
        target_sources(${program} PRIVATE src/updater.rc)
        target_include_directories(${program} PRIVATE src)
        target_link_libraries(${program} PRIVATE update_core)
    endforeach()
    # The wake-up baselines: polling every 100 ms, and the bare wait (open the process, wait,
    # open the new file).
    add_executable(bench_poll WIN32 bench/bench_poll.cpp src/win32/platform_win32.cpp)
    add_executable(bench_wait WIN32 bench/bench_poll.cpp src/win32/platform_win32.cpp)
    target_compile_definitions(bench_wait PRIVATE BENCH_BARE_WAIT)
    # The gap's floor: the copy made and flushed while the application closes, then only the
    # rename by handle, the box and the start.
    add_executable(bench_floor WIN32 bench/bench_floor.cpp src/win32/platform_win32.cpp)
    foreach(program bench_poll bench_wait bench_floor)
        target_include_directories(${program} PRIVATE src)
        target_link_libraries(${program} PRIVATE update_core)
    endforeach()
    # The check's steps, each timed on its own (loaded at run time like the updater's).
    add_executable(bench_steps bench/bench_steps.cpp)
    target_include_directories(bench_steps PRIVATE src)
    target_link_libraries(bench_steps PRIVATE update_core)
    foreach(program bench_target bench_bare bench_flush bench_copy bench_driver bench_poll
            bench_wait bench_floor bench_steps)
        target_compile_options(${program} PRIVATE ${UPDATER_SIZE_FLAGS})
        target_link_options(${program} PRIVATE ${UPDATER_LINK_FLAGS})
    endforeach()
else()
    find_package(benchmark REQUIRED)
    add_executable(core_bench bench/core_bench.cpp)
    target_link_libraries(core_bench PRIVATE model_platform benchmark::benchmark)
    # Counts malloc, calloc and realloc as called from the statically linked core.
    target_link_options(core_bench PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc
        -Wl,--wrap=realloc)

    add_executable(copy_watch bench/copy_watch.cpp)
    # The processor time of each Windows process the gap runs start (Wine's own processes).
    add_executable(cpu_reaper bench/cpu_reaper.cpp)
endif()
