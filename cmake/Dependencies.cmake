# Third-party sources, fetched by scripts/bootstrap into the cache.
include_guard(GLOBAL)

# Tests and the board run on the host only.
if(NOT QORO_TARGET)
    find_package(GTest REQUIRED)
    find_package(Threads REQUIRED)
    find_package(benchmark QUIET)
endif()

# The cache scripts/bootstrap fills; QORO_DEPS_CACHE moves it for both.
if(DEFINED ENV{QORO_DEPS_CACHE} AND NOT "$ENV{QORO_DEPS_CACHE}" STREQUAL "")
    set(_qoro_deps_cache "$ENV{QORO_DEPS_CACHE}")
else()
    set(_qoro_deps_cache "${PROJECT_SOURCE_DIR}/.cache/deps")
endif()

set(QORO_LWIP_SOURCE_DIR "${_qoro_deps_cache}/lwip" CACHE PATH
    "lwIP 2.2 source tree (default: the one scripts/bootstrap fetches)")
set(QORO_MBEDTLS_SOURCE_DIR "${_qoro_deps_cache}/mbedtls" CACHE PATH
    "mbed TLS 3.6 source tree (default: the one scripts/bootstrap fetches)")

# qoro_check_source_tree(<name> <option> <header> <major macro> <minor macro> <major.minor>)
# Stops the configure step unless the tree <option> names holds <header> of
# the wanted series.
function(qoro_check_source_tree name option header major_macro minor_macro wanted)
    set(dir "${${option}}")
    if(NOT EXISTS "${dir}/${header}")
        message(FATAL_ERROR
            "${name} sources not found: ${dir}/${header} is missing.\n"
            "Run scripts/bootstrap to fetch them, or point ${option} at a ${name} ${wanted} source tree.")
    endif()
    file(STRINGS "${dir}/${header}" defines REGEX "#define[ \t]+(${major_macro}|${minor_macro})[ \t]")
    set(major "")
    set(minor "")
    foreach(line ${defines})
        if(line MATCHES "${major_macro}[ \t]+([0-9]+)")
            set(major "${CMAKE_MATCH_1}")
        elseif(line MATCHES "${minor_macro}[ \t]+([0-9]+)")
            set(minor "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT "${major}.${minor}" STREQUAL "${wanted}")
        message(FATAL_ERROR
            "${dir} holds ${name} ${major}.${minor}; this firmware is built with ${name} ${wanted}.")
    endif()
endfunction()

qoro_check_source_tree(lwIP QORO_LWIP_SOURCE_DIR src/include/lwip/init.h
                       LWIP_VERSION_MAJOR LWIP_VERSION_MINOR 2.2)
qoro_check_source_tree("mbed TLS" QORO_MBEDTLS_SOURCE_DIR include/mbedtls/build_info.h
                       MBEDTLS_VERSION_MAJOR MBEDTLS_VERSION_MINOR 3.6)
