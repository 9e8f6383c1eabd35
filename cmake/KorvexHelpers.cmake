# korvex_add_test(<name> GUI|GUI_OWN_MAIN|NOGUI SOURCES ... LIBS ... [TIMEOUT s])
# A GoogleTest program registered with ctest. GUI tests get a QApplication on
# the offscreen platform and are left out of headless builds; NOGUI tests get a
# QCoreApplication.
function(korvex_add_test name kind)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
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
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};KORVEX_BINARY_DIR=${PROJECT_BINARY_DIR}"
                   TIMEOUT ${T_TIMEOUT}
        DISCOVERY_TIMEOUT 60)
endfunction()

# korvex_module_enabled(<dir> <out-var>)
function(korvex_module_enabled dir out)
    if(${dir} IN_LIST KORVEX_MODULES)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()
