# Puts the example project beside the built program, with a "load.ini" that
# opens it and starts run mode; nothing is written into the sources.
# cmake -DEXAMPLE_SOURCE=<dir> -DBIN_DIR=<dir> -P PlaceExample.cmake
#
# The copy is the engineer's project once he works in it, so it is never
# mixed: the record "<BIN_DIR>/examples/station.placed" keeps the SHA-256 of
# every file placed. While each of those files is still as placed, an
# example changed in the sources replaces the copy whole. Once any of them
# was changed or removed (a saved scheme, a value file, the project), the
# copy is kept whole and every build says that the sources hold another
# example and where. A copy without a record (placed by hand or by an older
# build) counts as changed unless it already is the example of the sources.
# Files the program adds to the folder (its archives) are left alone. A
# "load.ini" already there is kept.
file(GLOB example_files LIST_DIRECTORIES false RELATIVE "${EXAMPLE_SOURCE}" "${EXAMPLE_SOURCE}/*")
list(SORT example_files)
set(target "${BIN_DIR}/examples/station")
set(record "${BIN_DIR}/examples/station.placed")

# "<sha256> <name>" lines of the example in the sources.
set(source_lines "")
foreach(f IN LISTS example_files)
    file(SHA256 "${EXAMPLE_SOURCE}/${f}" h)
    string(APPEND source_lines "${h} ${f}\n")
endforeach()

# Whether the copy is still what was placed (or, without a record, what the
# sources hold); `placed` gets the files the record names.
set(placed "")
set(copy_untouched TRUE)
set(copy_exists FALSE)
if(EXISTS "${target}")
    file(GLOB present LIST_DIRECTORIES false "${target}/*")
    if(present)
        set(copy_exists TRUE)
    endif()
endif()
if(copy_exists)
    if(EXISTS "${record}")
        file(READ "${record}" recorded)
    else()
        set(recorded "${source_lines}")
    endif()
    string(REGEX REPLACE "\n$" "" recorded "${recorded}")
    string(REPLACE "\n" ";" recorded "${recorded}")
    foreach(line IN LISTS recorded)
        string(LENGTH "${line}" n)
        if(n LESS 66)
            # A damaged record proves nothing about the copy.
            set(copy_untouched FALSE)
            continue()
        endif()
        string(SUBSTRING "${line}" 0 64 h)
        string(SUBSTRING "${line}" 65 -1 f)
        list(APPEND placed "${f}")
        if(NOT EXISTS "${target}/${f}")
            set(copy_untouched FALSE)
            continue()
        endif()
        file(SHA256 "${target}/${f}" now)
        if(NOT now STREQUAL h)
            set(copy_untouched FALSE)
        endif()
    endforeach()
endif()

set(record_text "")
if(EXISTS "${record}")
    file(READ "${record}" record_text)
endif()

if(NOT copy_exists)
    file(MAKE_DIRECTORY "${target}")
    foreach(f IN LISTS example_files)
        file(COPY "${EXAMPLE_SOURCE}/${f}" DESTINATION "${target}")
    endforeach()
    file(WRITE "${record}" "${source_lines}")
elseif(copy_untouched)
    if(NOT record_text STREQUAL source_lines)
        # Nobody changed the copy: the example of the sources replaces it whole.
        foreach(f IN LISTS placed)
            file(REMOVE "${target}/${f}")
        endforeach()
        foreach(f IN LISTS example_files)
            file(COPY "${EXAMPLE_SOURCE}/${f}" DESTINATION "${target}")
        endforeach()
        file(WRITE "${record}" "${source_lines}")
        if(NOT record_text STREQUAL "")
            message(NOTICE "Korvex: the example project ${target} was not changed since it was placed; "
                           "it now holds the newer example of ${EXAMPLE_SOURCE}.")
        endif()
    endif()
elseif(NOT record_text STREQUAL source_lines)
    # The engineer's project: kept whole, never mixed with the new example.
    message(NOTICE "Korvex: the example project in the sources (${EXAMPLE_SOURCE}) differs from the one placed "
                   "in ${target}, which was changed since and is kept as it is. To have the example of the "
                   "sources there, move that folder away; the next build places it again.")
endif()

if(NOT EXISTS "${BIN_DIR}/load.ini")
    file(WRITE "${BIN_DIR}/load.ini" "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n")
endif()
