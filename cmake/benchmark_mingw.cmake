# Google Benchmark for the Windows build: Debian ships it for Linux only
# (libbenchmark-dev), so its sources come from Debian's source package
# (scripts/lib/fetch-benchmark.sh) into the cache folder beside SQLite's, and are
# compiled here with the cross compiler into the static library kp_benchmark.
#
# Pinned to the version Debian 12 ships; the sources are listed here, so a fetched
# source of another version fails the build instead of slipping in. The
# win32-thread toolchain lacks the standard thread types the library uses:
# bench/com/benchmark_win32_threads.patch has it take them from
# bench/com/benchmark_win32_threads.h.
set(KP_BENCHMARK_VERSION 1.7.1)
set(KP_THIRD_PARTY_CACHE ${PROJECT_SOURCE_DIR}/build/third_party
  CACHE PATH "Where sources fetched for the Windows build are kept")
set(KP_BENCHMARK_DIR ${KP_THIRD_PARTY_CACHE}/benchmark-${KP_BENCHMARK_VERSION})
set(KP_BENCHMARK_PATCH ${PROJECT_SOURCE_DIR}/bench/com/benchmark_win32_threads.patch)

set(_kp_benchmark_sources benchmark benchmark_api_internal benchmark_name benchmark_register
  benchmark_runner check colorprint commandlineflags complexity console_reporter counter
  csv_reporter json_reporter perf_counters reporter sleep statistics string_util sysinfo
  timers)
list(TRANSFORM _kp_benchmark_sources PREPEND ${KP_BENCHMARK_DIR}/src/)
list(TRANSFORM _kp_benchmark_sources APPEND .cc)

add_custom_command(
  OUTPUT ${_kp_benchmark_sources} ${KP_BENCHMARK_DIR}/include/benchmark/benchmark.h
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/fetch-benchmark.sh ${KP_THIRD_PARTY_CACHE}
          ${KP_BENCHMARK_VERSION} ${KP_BENCHMARK_PATCH}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/lib/fetch-benchmark.sh ${KP_BENCHMARK_PATCH}
  COMMENT "Fetching Google Benchmark ${KP_BENCHMARK_VERSION} from Debian's source package"
  VERBATIM)

add_library(kp_benchmark STATIC ${_kp_benchmark_sources})
target_include_directories(kp_benchmark SYSTEM PUBLIC ${KP_BENCHMARK_DIR}/include)
target_include_directories(kp_benchmark PRIVATE ${KP_BENCHMARK_DIR}/src
  ${PROJECT_SOURCE_DIR}/bench/com)
target_compile_definitions(kp_benchmark PUBLIC BENCHMARK_STATIC_DEFINE
  PRIVATE BENCHMARK_WIN32_THREADS HAVE_STD_REGEX HAVE_STEADY_CLOCK NDEBUG)
# Measured code may be a debug build; the measuring library itself is optimised,
# so that its own bookkeeping stays out of the figures.
target_compile_options(kp_benchmark PRIVATE -O2 -w)
target_link_libraries(kp_benchmark PUBLIC shlwapi)
