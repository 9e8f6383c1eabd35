# korvex_add_test(<name> GUI|GUI_OWN_MAIN|NOGUI SOURCES ... LIBS ... [TIMEOUT s] [THREADED])
# A GoogleTest program registered with ctest. GUI tests get a QApplication on
# the offscreen platform and are left out of headless builds; NOGUI tests get a
# QCoreApplication. THREADED: the program runs threads of ours; it gets the
# ctest label "threaded" and joins target korvex_threaded_tests, which the
# ThreadSanitizer run (make test-tsan) builds and runs.
function(korvex_add_test name kind)
    cmake_parse_arguments(T "THREADED" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(kind STREQUAL "GUI" OR kind STREQUAL "GUI_OWN_MAIN")
        if(KORVEX_HEADLESS)
            return()
        endif()
        if(kind STREQUAL "GUI")
            set(main_lib korvex_gtest_gui_main)
        else()
            set(main_lib "")
        endif()
    else()
        set(main_lib korvex_gtest_main)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} ${main_lib} GTest::gtest GTest::gmock)
    # The shared test helpers (waiting, peers) for programs with their own main too.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(env "QT_QPA_PLATFORM=offscreen;KORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};KORVEX_BINARY_DIR=${PROJECT_BINARY_DIR}")
    set(labels plain)
    if(T_THREADED)
        set(labels threaded)
        set_property(GLOBAL APPEND PROPERTY KORVEX_THREADED_TESTS ${name})
    endif()
    # The sanitizers' builds run several times slower (AddressSanitizer's in
    # a Debug build): their bounds are three times as long.
    if(KORVEX_TSAN OR KORVEX_SANITIZE)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    # gtest_discover_tests hands a list-valued property over element by
    # element (only the first would be the ENVIRONMENT), so the environment
    # is set by a script that ctest reads after the discovered tests.
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT ${T_TIMEOUT}
                   LABELS ${labels}
        TEST_LIST ${name}_TESTS
        DISCOVERY_TIMEOUT 60)
    set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(WRITE ${env_script}
        "foreach(t IN LISTS ${name}_TESTS)\n"
        "    set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"${env}\")\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

# korvex_module_enabled(<dir> <out-var>)
function(korvex_module_enabled dir out)
    if(${dir} IN_LIST KORVEX_MODULES)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()
