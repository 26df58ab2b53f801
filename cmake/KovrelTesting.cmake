# kovrel_add_qtest(<name> SOURCES <files...> LIBRARIES <targets...>)
# One Qt Test program under ctest, on the offscreen platform, out of the user's settings.
function(kovrel_add_qtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false"
        TIMEOUT 300)
endfunction()

# kovrel_add_benchmark(<name> SOURCES <files...> LIBRARIES <targets...>)
# A benchmark program: built with the rest, never run by ctest.
function(kovrel_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBRARIES})
endfunction()
