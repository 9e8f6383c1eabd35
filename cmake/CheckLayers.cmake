# Checks that no source file includes a folder it may not see. Run at
# configure time (include()) and as a test (cmake -DKORVEX_ROOT=... -P).
#
# Each folder lists the folders it may include, lowest layer first:
#   platform <- core <- shell <- {scheme, elements} ; core <- {devices, iec104} <- apps
# shell is the main window and its dialogs, above the GUI-free core/;
# scheme never includes elements; core, devices and iec104 know nothing of
# each other beyond this table; the Modbus frame codec and the formula
# evaluator need nothing but platform; Teskar (monitor) sees platform and
# devices. apps, tests and bench see everything.
# A header is found by its path ("platform/Formats.h") or by its bare name
# ("Formats.h", <Formats.h>); a bare name that exists in several folders is
# fine when one of them is allowed.

cmake_minimum_required(VERSION 3.25)

if(NOT KORVEX_ROOT)
    set(KORVEX_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
get_filename_component(KORVEX_ROOT "${KORVEX_ROOT}" ABSOLUTE)

# Sub-folders with their own row, then the top folders.
set(_layer_folders core/eval devices/modbus devices/gui devices/web
    platform core shell scheme elements devices iec104 monitor)
set(_layer_allowed_platform "")
set(_layer_allowed_core/eval platform)
set(_layer_allowed_core platform core/eval)
set(_layer_allowed_shell platform core core/eval)
set(_layer_allowed_scheme platform core core/eval shell)
set(_layer_allowed_elements platform core core/eval shell scheme)
set(_layer_allowed_devices/modbus platform)
set(_layer_allowed_devices platform core core/eval devices/modbus)
set(_layer_allowed_devices/gui platform core core/eval devices devices/modbus)
set(_layer_allowed_devices/web platform core core/eval devices devices/modbus)
set(_layer_allowed_iec104 platform core core/eval)
set(_layer_allowed_monitor platform devices devices/modbus)
# Folders that see every other one.
set(_layer_top apps tests bench)

# The folder of a path relative to the root, or "" for other paths.
function(_layer_folder_of rel out)
    set(found "")
    foreach(f IN LISTS _layer_folders _layer_top)
        if(rel MATCHES "^${f}/")
            set(found ${f})
            break()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(_layer_files "")
foreach(f IN LISTS _layer_folders _layer_top)
    file(GLOB_RECURSE found RELATIVE ${KORVEX_ROOT} ${KORVEX_ROOT}/${f}/*.h ${KORVEX_ROOT}/${f}/*.cpp)
    list(APPEND _layer_files ${found})
endforeach()
list(REMOVE_DUPLICATES _layer_files)

# Bare file name -> folders that hold it.
foreach(rel IN LISTS _layer_files)
    _layer_folder_of(${rel} folder)
    get_filename_component(name ${rel} NAME)
    string(MAKE_C_IDENTIFIER "${name}" key)
    list(APPEND _layer_owner_${key} ${folder})
endforeach()

set(_layer_errors "")
foreach(rel IN LISTS _layer_files)
    _layer_folder_of(${rel} folder)
    if(folder IN_LIST _layer_top)
        continue()
    endif()
    file(STRINGS ${KORVEX_ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
            continue()
        endif()
        set(inc ${CMAKE_MATCH_1})
        set(targets "")
        _layer_folder_of(${inc} by_path)
        if(by_path)
            set(targets ${by_path})
        else()
            get_filename_component(name ${inc} NAME)
            string(MAKE_C_IDENTIFIER "${name}" key)
            set(targets ${_layer_owner_${key}})
        endif()
        if(NOT targets OR folder IN_LIST targets)
            continue() # outside the tree, or the folder's own header
        endif()
        set(ok FALSE)
        foreach(t IN LISTS targets)
            if(t IN_LIST _layer_allowed_${folder})
                set(ok TRUE)
            endif()
        endforeach()
        if(NOT ok)
            list(JOIN targets " or " where)
            string(APPEND _layer_errors "  ${rel}: \"${inc}\" is in ${where}, which ${folder}/ may not include\n")
        endif()
    endforeach()
endforeach()

if(_layer_errors)
    message(FATAL_ERROR "Include across layers:\n${_layer_errors}")
endif()
