# Puts the example project beside the built program, with a "load.ini" that
# opens it and starts run mode. A file is placed when it is missing or the
# source is newer than the copy, so an updated example reaches the program
# while a copy edited since (a value file, a saved scheme) is kept, as is a
# "load.ini" of one's own; nothing is written into the sources.
# cmake -DEXAMPLE_SOURCE=<dir> -DBIN_DIR=<dir> -P PlaceExample.cmake
file(GLOB example_files RELATIVE "${EXAMPLE_SOURCE}" "${EXAMPLE_SOURCE}/*")
set(target "${BIN_DIR}/examples/station")
file(MAKE_DIRECTORY "${target}")
foreach(f IN LISTS example_files)
    if(NOT EXISTS "${target}/${f}" OR "${EXAMPLE_SOURCE}/${f}" IS_NEWER_THAN "${target}/${f}")
        file(COPY "${EXAMPLE_SOURCE}/${f}" DESTINATION "${target}")
    endif()
endforeach()
if(NOT EXISTS "${BIN_DIR}/load.ini")
    file(WRITE "${BIN_DIR}/load.ini" "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n")
endif()
