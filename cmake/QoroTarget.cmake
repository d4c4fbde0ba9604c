# The build for the chip (preset t52): the firmware's own modules, with the
# same CMakeLists as on the host, cross-compiled into static libraries and
# linked into one image. The platform (kernel, vendor SDK, NVM3, Matter) is
# not here: on the chip its headers are the stand-ins' public headers and its
# functions stay unresolved in the image, each one checked against the calls
# those headers declare.
include_guard(GLOBAL)

# The image's checks and size report.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The folders of the firmware; sim/, tools/ and bench/ are the host's.
set(QORO_TARGET_FIRMWARE_ROOTS wox_layers lib targets applications)

# The firmware's own flags on the chip (the toolchain adds -Os and sections).
set_target_properties(qoro_firmware_flags PROPERTIES
    INTERFACE_COMPILE_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>;-Wall;-Wextra;-Werror"
    # The C library's POSIX names (strdup) are part of the firmware's platform.
    INTERFACE_COMPILE_DEFINITIONS "_POSIX_C_SOURCE=200809L"
    INTERFACE_INCLUDE_DIRECTORIES ""
    # Compute costs are the virtual board's; the chip's are its own.
    INTERFACE_LINK_LIBRARIES "")
set_target_properties(qoro_firmware_compute PROPERTIES
    INTERFACE_COMPILE_OPTIONS "" INTERFACE_LINK_LIBRARIES "")
set_target_properties(qoro_host_flags PROPERTIES
    INTERFACE_COMPILE_OPTIONS "" INTERFACE_COMPILE_DEFINITIONS "")

function(qoro_firmware_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE qoro_firmware_flags)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    endif()
    set_property(GLOBAL APPEND PROPERTY QORO_TARGET_FIRMWARE_LIBRARIES ${name})
endfunction()

# Test support, tests and device models belong to the host. Their targets
# still exist, unbuilt and unlinked, for the module CMakeLists that set
# properties on them.
function(qoro_host_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
endfunction()
function(qoro_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
endfunction()
function(qoro_soc_model name)
endfunction()

function(qoro_add_modules)
    set(roots "")
    foreach(root ${ARGN})
        if(root IN_LIST QORO_TARGET_FIRMWARE_ROOTS)
            list(APPEND roots ${root})
        endif()
    endforeach()
    set(found "")
    foreach(root ${roots})
        file(GLOB_RECURSE lists RELATIVE "${PROJECT_SOURCE_DIR}"
             "${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt")
        list(APPEND found ${lists})
    endforeach()
    list(SORT found)
    foreach(list_file ${found})
        get_filename_component(dir "${list_file}" DIRECTORY)
        add_subdirectory("${dir}")
    endforeach()
endfunction()

# qoro_target_platform(<stand-in> [INCLUDE dirs] [DEPS targets]): a stand-in
# of the host build as the chip sees it, its public headers and nothing else.
function(qoro_target_platform name)
    cmake_parse_arguments(ARG "" "" "INCLUDE;DEPS" ${ARGN})
    add_library(${name} INTERFACE)
    set(dirs "")
    foreach(dir ${ARG_INCLUDE})
        list(APPEND dirs "${PROJECT_SOURCE_DIR}/${dir}")
    endforeach()
    target_include_directories(${name} SYSTEM INTERFACE ${dirs})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY QORO_TARGET_PLATFORM_INCLUDES ${dirs})
endfunction()

# Stand-ins whose chip view is more than their include folder. Any other
# stand-in a firmware library names, sim_<x>, is taken as sim/<x>/include.
qoro_target_platform(sim_kernel INCLUDE sim/kernel/include targets/t52/config)
qoro_target_platform(sim_cmsis INCLUDE sim/cmsis/include)
qoro_target_platform(sim_mcu_sdk INCLUDE sim/mcu_sdk/include DEPS sim_cmsis)
qoro_target_platform(sim_platform_core INCLUDE sim/platform_core/include DEPS sl_glue qoro_mbedtls)
# The Matter SDK's crypto code and its P-256 library: on the chip, parts of
# the SDK behind the same headers as sim_matter.
qoro_target_platform(sim_matter_crypto INCLUDE sim/matter/include)
qoro_target_platform(sim_matter_p256 INCLUDE sim/matter/include)
# The vendor's wireless SDK runs on the core as firmware code on the board; on
# the chip it is the vendor's, behind the same headers.
qoro_target_platform(sim_nwp_sdk INCLUDE sim/nwp/sdk/include DEPS sim_mcu_sdk sl_glue)
qoro_target_platform(sim_nwp_ble_api INCLUDE sim/nwp/ble/include)
# The host's C library stand-ins: on the chip, the C library itself.
qoro_target_platform(sim_hostcompat DEPS qoro_t52_libc)

function(qoro_target_resolve_platform)
    get_property(libraries GLOBAL PROPERTY QORO_TARGET_FIRMWARE_LIBRARIES)
    foreach(library ${libraries})
        get_target_property(deps ${library} INTERFACE_LINK_LIBRARIES)
        foreach(dep ${deps})
            if(dep MATCHES "^sim_(.+)$" AND NOT TARGET ${dep})
                set(include "sim/${CMAKE_MATCH_1}/include")
                # The board's own headers live in include/sim/: host only.
                if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${include}"
                   OR IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${include}/sim")
                    message(FATAL_ERROR "${library} needs ${dep}, which is no platform stand-in: "
                                        "nothing in ${include} stands for the platform on the chip "
                                        "(see cmake/QoroTarget.cmake)")
                endif()
                qoro_target_platform(${dep} INCLUDE ${include})
            endif()
        endforeach()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qoro_target_resolve_platform)

# Host code that a firmware folder builds itself (test stubs on the host's
# flags) is not built for the chip.
function(qoro_target_skip_host_code dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(links ${target} LINK_LIBRARIES)
        if(links AND "qoro_host_flags" IN_LIST links)
            set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        qoro_target_skip_host_code(${subdir})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qoro_target_skip_host_code ${PROJECT_SOURCE_DIR})
