# Third-party sources, fetched by scripts/bootstrap into the cache.
include_guard(GLOBAL)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(benchmark QUIET)
