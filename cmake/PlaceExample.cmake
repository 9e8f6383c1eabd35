# Puts the example project beside the built program, with a "load.ini" that
# opens it and starts run mode. Files already there are kept (an edited value
# file, a "load.ini" of one's own), and nothing is written into the sources.
# cmake -DEXAMPLE_SOURCE=<dir> -DBIN_DIR=<dir> -P PlaceExample.cmake
file(GLOB example_files RELATIVE "${EXAMPLE_SOURCE}" "${EXAMPLE_SOURCE}/*")
set(target "${BIN_DIR}/examples/station")
file(MAKE_DIRECTORY "${target}")
foreach(f IN LISTS example_files)
    if(NOT EXISTS "${target}/${f}")
        file(COPY "${EXAMPLE_SOURCE}/${f}" DESTINATION "${target}")
    endif()
endforeach()
if(NOT EXISTS "${BIN_DIR}/load.ini")
    file(WRITE "${BIN_DIR}/load.ini" "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n")
endif()
