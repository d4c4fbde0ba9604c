# Writes the version record's header from the source tree's git state:
#   cmake -DSOURCE_DIR=... -DTEMPLATE=... -DOUTPUT=... -P version_record.cmake
# Run at every build; the header is rewritten only when its content changes,
# so a build with nothing new recompiles nothing. Outside a checkout it says
# so with placeholder values.
find_package(Git QUIET)

function(qoro_git_value out)
    set(value "")
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
                        WORKING_DIRECTORY ${SOURCE_DIR}
                        OUTPUT_VARIABLE value ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            set(value "")
        endif()
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Exactly 8 characters: --short may give more where 8 are ambiguous, and the
# handshake sends 8.
qoro_git_value(QORO_GIT_HASH rev-parse HEAD)
string(SUBSTRING "${QORO_GIT_HASH}" 0 8 QORO_GIT_HASH)
qoro_git_value(QORO_GIT_BRANCH rev-parse --abbrev-ref HEAD)
qoro_git_value(QORO_GIT_COUNT rev-list --count HEAD)
qoro_git_value(QORO_GIT_STATUS status --porcelain --untracked-files=no)
qoro_git_value(QORO_GIT_ORIGIN config --get remote.origin.url)
if(QORO_GIT_HASH STREQUAL "")
    set(QORO_GIT_HASH "00000000")
    set(QORO_GIT_BRANCH "unknown")
    set(QORO_GIT_COUNT "0")
endif()
if(QORO_GIT_ORIGIN STREQUAL "")
    set(QORO_GIT_ORIGIN "local")
endif()
if(QORO_GIT_STATUS STREQUAL "")
    set(QORO_BUILD_DIRTY 0)
else()
    set(QORO_BUILD_DIRTY 1)
endif()
string(TIMESTAMP QORO_BUILD_DATE "%Y-%m-%d")
set(QORO_BUILD_VERSION "r${QORO_GIT_COUNT}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
