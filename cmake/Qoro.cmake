# Build helpers shared by every module.
include_guard(GLOBAL)
include(GoogleTest)

option(QORO_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(QORO_HOST_NAMES_HEADER "${PROJECT_SOURCE_DIR}/sim/hostcompat/include/qoro_host_names.h")

# The firmware's libraries call each other both ways (the core starts the
# services of the application tables, which run on the core), as one image
# does: executables link all their libraries as one group, in any order.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> -Wl,--start-group <LINK_LIBRARIES> -Wl,--end-group")

# The device's addresses are 32 bits, and the firmware hands some of them to
# DMA descriptors and registers as such: a position-dependent host image keeps
# its static data (the heap included) below 4 GiB, so those casts are exact.
add_compile_options(-fno-pie)
add_link_options(-no-pie)

if(QORO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Compute that costs board time: every entry of a firmware function is a
# preemption point of the virtual board (sim/cpu/include/sim/compute.h), which
# charges it a fixed number of core cycles. Functions of the host's system
# headers and of the board's own stand-ins (sim/: registers, core intrinsics,
# kernel and vendor headers) are not firmware compute; their cost, where
# they have one, is modelled.
add_library(qoro_firmware_compute INTERFACE)
target_compile_options(qoro_firmware_compute INTERFACE
    -finstrument-functions
    "-finstrument-functions-exclude-file-list=/usr/include/,/usr/lib/gcc/,${PROJECT_SOURCE_DIR}/sim/")
target_link_libraries(qoro_firmware_compute INTERFACE sim_compute)

# Flags of firmware code: the same rules as the target build.
add_library(qoro_firmware_flags INTERFACE)
target_link_libraries(qoro_firmware_flags INTERFACE qoro_firmware_compute)
target_compile_options(qoro_firmware_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -Wall -Wextra -Werror
    "SHELL:-include ${QORO_HOST_NAMES_HEADER}")
target_compile_definitions(qoro_firmware_flags INTERFACE QORO_HOST=1)
target_include_directories(qoro_firmware_flags INTERFACE
    "${PROJECT_SOURCE_DIR}/sim/hostcompat/include")

# Host code (sim/, tools/, tests): full C++, warnings on.
add_library(qoro_host_flags INTERFACE)
target_compile_options(qoro_host_flags INTERFACE -Wall -Wextra)
target_compile_definitions(qoro_host_flags INTERFACE QORO_HOST=1)

# qoro_firmware_library(<name> SOURCES ... [PUBLIC_INCLUDE dirs] [DEPS targets])
function(qoro_firmware_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE qoro_firmware_flags)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        # Any firmware code may call the C library entry points the firmware
        # defines itself (abort, malloc, printf...): link their home after it.
        if(NOT name STREQUAL "qoro_target")
            target_link_libraries(${name} PUBLIC $<TARGET_NAME_IF_EXISTS:qoro_target>)
        endif()
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    endif()
endfunction()

# qoro_host_library(<name> SOURCES ... [PUBLIC_INCLUDE dirs] [DEPS targets])
function(qoro_host_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qoro_host_flags)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
endfunction()

# qoro_test(<name> SOURCES ... [DEPS targets] [TIMEOUT seconds])
# One process per test case, so that every test gets a fresh board. The
# time-out (120 s) is only for tests that run in real time on purpose.
option(QORO_TESTS "Build and register the tests" ON)
function(qoro_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qoro_host_flags ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    if(NOT QORO_TESTS)
        # Defined, so that build files may still set its properties, but
        # neither built nor run.
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Adds every folder below the given roots that holds a CMakeLists.txt.
function(qoro_add_modules)
    set(found "")
    foreach(root ${ARGN})
        if(EXISTS "${PROJECT_SOURCE_DIR}/${root}")
            file(GLOB_RECURSE lists RELATIVE "${PROJECT_SOURCE_DIR}"
                 "${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt")
            list(APPEND found ${lists})
        endif()
    endforeach()
    list(SORT found)
    foreach(list_file ${found})
        get_filename_component(dir "${list_file}" DIRECTORY)
        add_subdirectory("${dir}")
    endforeach()
endfunction()

# qoro_soc_model(<name> SOURCES ... [DEPS ...]): a device model of the chip.
# Models map themselves on the bus when the process starts, so their objects
# are linked into everything that links sim_soc.
function(qoro_soc_model name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qoro_host_flags PUBLIC sim_board sim_cmsis ${ARG_DEPS})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_sources(sim_soc INTERFACE $<TARGET_OBJECTS:${name}>)
    target_link_libraries(sim_soc INTERFACE ${name})
endfunction()

# The chip build replaces the host parts of the helpers above.
if(QORO_TARGET)
    include(QoroTarget)
endif()
