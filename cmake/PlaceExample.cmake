# Puts the example project beside the built program, with a "load.ini" that
# opens it and starts run mode; nothing is written into the sources.
# cmake -DEXAMPLE_SOURCE=<dir> -DBIN_DIR=<dir> -P PlaceExample.cmake
#
# The copy is the engineer's project once he works in it, so it is never
# mixed: the record "<BIN_DIR>/examples/station.placed" keeps the SHA-256 of
# every file placed. While each of those files is still as placed and the
# folder holds no file the record does not list, an example changed in the
# sources replaces the copy whole. Otherwise the copy is kept whole and
# every build says why (files changed or removed since they were placed,
# files of the engineer's own, or no record to tell) and where the other
# example is. A copy without a record (placed by hand or by an older build)
# is taken as placed when it already is the example of the sources.
# The program's archives in the folder ("history") are no files of the
# engineer's and are left alone. A "load.ini" already there is kept.

# A CMake list cuts at ";" and holds what stands between "[" and "]" as one:
# the names of the files (the example's in the sources and the copy's, the
# engineer's, any name) and of the record go through the lists below with
# those three characters in codes, and are given back as they are when a
# file is touched or named.
string(ASCII 1 code_open)
string(ASCII 2 code_close)
string(ASCII 3 code_semicolon)
function(encode_names out text)
    string(REPLACE "[" "${code_open}" text "${text}")
    string(REPLACE "]" "${code_close}" text "${text}")
    string(REPLACE ";" "${code_semicolon}" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(decode_names out text)
    string(REPLACE "${code_open}" "[" text "${text}")
    string(REPLACE "${code_close}" "]" text "${text}")
    string(REPLACE "${code_semicolon}" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
# The files under `dir` (names relative to it), coded; with TOP those of
# `dir` itself only. The glob joins the names with ";": the pieces are
# joined again until they name a file not named yet (the glob gives each
# file once, "a" before "a;b").
function(files_under dir out)
    if(ARGC GREATER 2 AND ARGV2 STREQUAL "TOP")
        file(GLOB raw LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
    else()
        file(GLOB_RECURSE raw LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
    endif()
    string(REPLACE "[" "${code_open}" raw "${raw}")
    string(REPLACE "]" "${code_close}" raw "${raw}")
    set(names "")
    set(pending "")
    set(started FALSE)
    foreach(piece IN LISTS raw)
        if(started)
            set(pending "${pending}${code_semicolon}${piece}")
        else()
            set(pending "${piece}")
            set(started TRUE)
        endif()
        decode_names(name "${pending}")
        list(FIND names "${pending}" seen)
        if(seen EQUAL -1 AND NOT name STREQUAL "" AND (IS_SYMLINK "${dir}/${name}" OR (EXISTS "${dir}/${name}"
                                                                    AND NOT IS_DIRECTORY "${dir}/${name}")))
            list(APPEND names "${pending}")
            set(started FALSE)
        endif()
    endforeach()
    if(started)
        list(APPEND names "${pending}") # no file answers to it: named as it came
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

files_under("${EXAMPLE_SOURCE}" example_files TOP)
list(SORT example_files)
set(target "${BIN_DIR}/examples/station")
set(record "${BIN_DIR}/examples/station.placed")

# "<sha256> <name>" lines of the example in the sources.
set(source_lines "")
foreach(f IN LISTS example_files)
    decode_names(name "${f}")
    file(SHA256 "${EXAMPLE_SOURCE}/${name}" h)
    string(APPEND source_lines "${h} ${name}\n")
endforeach()

# What the copy holds against the record (or, without one, against the
# sources): files changed or removed since, and files the record does not
# list (the engineer's own).
set(changed "")
set(added "")
set(damaged_record FALSE)
set(copy_exists FALSE)
if(EXISTS "${target}")
    files_under("${target}" present)
    list(FILTER present EXCLUDE REGEX "^history/")
    if(present)
        set(copy_exists TRUE)
    endif()
endif()
set(record_text "")
if(EXISTS "${record}")
    file(READ "${record}" record_text)
endif()
if(copy_exists)
    if(EXISTS "${record}")
        set(recorded "${record_text}")
    else()
        set(recorded "${source_lines}")
    endif()
    string(REGEX REPLACE "\n$" "" recorded "${recorded}")
    encode_names(recorded "${recorded}")
    string(REPLACE "\n" ";" recorded "${recorded}")
    if(recorded STREQUAL "")
        set(damaged_record TRUE)
    endif()
    set(listed "")
    foreach(line IN LISTS recorded)
        string(LENGTH "${line}" n)
        if(n LESS 66)
            # A damaged record proves nothing about the copy.
            set(damaged_record TRUE)
            continue()
        endif()
        string(SUBSTRING "${line}" 0 64 h)
        string(SUBSTRING "${line}" 65 -1 f)
        list(APPEND listed "${f}")
        decode_names(name "${f}")
        if(NOT EXISTS "${target}/${name}")
            list(APPEND changed "${f}")
            continue()
        endif()
        file(SHA256 "${target}/${name}" now)
        if(NOT now STREQUAL h)
            list(APPEND changed "${f}")
        endif()
    endforeach()
    foreach(f IN LISTS present)
        list(FIND listed "${f}" at)
        if(at EQUAL -1)
            list(APPEND added "${f}")
        endif()
    endforeach()
endif()

if(NOT copy_exists)
    file(MAKE_DIRECTORY "${target}")
    foreach(f IN LISTS example_files)
        decode_names(name "${f}")
        file(COPY "${EXAMPLE_SOURCE}/${name}" DESTINATION "${target}")
    endforeach()
    file(WRITE "${record}" "${source_lines}")
elseif(record_text STREQUAL source_lines OR (NOT EXISTS "${record}" AND NOT damaged_record AND NOT changed))
    # The copy was placed from the example the sources hold (without a
    # record: it is that example); a missing record is written.
    if(NOT EXISTS "${record}")
        file(WRITE "${record}" "${source_lines}")
    endif()
elseif(EXISTS "${record}" AND NOT damaged_record AND NOT changed AND NOT added)
    # Nobody changed the copy: the example of the sources replaces it whole.
    foreach(f IN LISTS listed)
        decode_names(name "${f}")
        file(REMOVE "${target}/${name}")
    endforeach()
    foreach(f IN LISTS example_files)
        decode_names(name "${f}")
        file(COPY "${EXAMPLE_SOURCE}/${name}" DESTINATION "${target}")
    endforeach()
    file(WRITE "${record}" "${source_lines}")
    message(NOTICE "Korvex: the example project ${target} was not changed since it was placed; "
                   "it now holds the newer example of ${EXAMPLE_SOURCE}.")
else()
    # The engineer's project: kept whole, never mixed with the new example.
    set(why "")
    if(NOT EXISTS "${record}")
        set(why "there is no record of what was placed there (${record}), so the build cannot tell whether anyone changed it")
    elseif(damaged_record)
        set(why "its record (${record}) is damaged, so the build cannot tell whether anyone changed it")
    elseif(changed)
        list(JOIN changed ", " names)
        decode_names(names "${names}")
        set(why "files placed there were changed or removed since (${names})")
    endif()
    # Without a whole record the files the sources lack may be the older
    # example's as well as the engineer's: they are named only with one.
    if(added AND EXISTS "${record}" AND NOT damaged_record)
        list(JOIN added ", " names)
        decode_names(names "${names}")
        if(why)
            string(APPEND why "; ")
        endif()
        string(APPEND why "it holds files of the engineer's own that the example did not place (${names})")
    endif()
    message(NOTICE "Korvex: the example project in the sources (${EXAMPLE_SOURCE}) differs from the one placed "
                   "in ${target}, which is kept as it is: ${why}. To have the example of the sources there, move "
                   "that folder away; the next build places it again.")
endif()

if(NOT EXISTS "${BIN_DIR}/load.ini")
    file(WRITE "${BIN_DIR}/load.ini" "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n")
endif()
