# SPDX-License-Identifier: Apache-2.0
# tressel_add_test(NAME SOURCES src... LIBS lib...)
# Builds one test executable and registers it with CTest.
# GoogleTest executables are registered test by test; others (Qt Test) as one.
function(tressel_add_test name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    if(ARG_QT)
        add_test(NAME ${name} COMMAND ${name})
        # Windows remember settings under XDG_CONFIG_HOME: never the user's own
        # from a test, even one that sets no path of its own.
        set_tests_properties(${name} PROPERTIES ENVIRONMENT
                             "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-config")
    else()
        include(GoogleTest)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
