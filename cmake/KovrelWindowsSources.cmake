# kovrel_check_windows_source(<target> <source>)
# The program's Windows-only sources are never built on this machine. This compiles <source>, a
# Windows-only source of <target>, with the MinGW compiler for 32-bit Windows (syntax only,
# against the real windows.h and Qt 6's headers, with <target>'s include directories and
# definitions) as part of the build, so a mistake in it fails the build.
find_program(KOVREL_MINGW_CXX i686-w64-mingw32-g++-win32 REQUIRED)

function(kovrel_check_windows_source target source)
    get_filename_component(name ${source} NAME_WE)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/windows_sources/${name}.checked)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/windows_sources)
    # The host's own /usr/include (which Qt's OpenGL dependency names) would hide the Windows C
    # library's headers.
    set(includes $<REMOVE_DUPLICATES:$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>>)
    set(definitions $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${KOVREL_MINGW_CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only
            "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
            "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
            -MD -MF ${stamp}.d -MT ${stamp}
            ${CMAKE_CURRENT_SOURCE_DIR}/${source}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${source}
        DEPFILE ${stamp}.d
        COMMENT "Compiling ${source} for Windows (syntax only)"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_windows ALL DEPENDS ${stamp})
endfunction()
