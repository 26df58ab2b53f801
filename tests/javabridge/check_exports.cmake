# The export (and on Windows the import) tables of a library of the bridge against the lists they
# must hold: the native methods of posTerminalTolmarJNI as javac -h declared them in HEADER, and
# the bank's functions as trelix_nt.h (BANK_HEADER) declares them.
#
# Linux, libtrelix_nt_tolmar.so: its defined dynamic symbols are exactly the native methods.
#   cmake -DNM=<nm> -DLIBRARY=<so> -DHEADER=<javac -h header> -P check_exports.cmake
# Windows, trelix_nt_tolmar.dll: a PE32 DLL for i386 whose export table holds exactly the native
# methods' plain names (no "@N", no leading underscore), and whose import table holds the bank's
# functions, by name, from trelix_nt.dll and otherwise only system DLLs.
#   cmake -DOBJDUMP=<objdump> -DFILE_TOOL=<file> -DLIBRARY=<dll> -DHEADER=<javac -h header>
#         -DBANK_HEADER=<trelix_nt.h> -P check_exports.cmake
# Windows, the stand-in trelix_nt.dll: the same without HEADER; it exports exactly the bank's
# functions and imports only system DLLs.

cmake_minimum_required(VERSION 3.25)

# What a DLL built by the MinGW toolchain may import besides the bank library.
set(system_dlls kernel32.dll msvcrt.dll)

set(failures)

# Two lists of names compared as sets; differences are added to `failures`.
function(compare what expected actual)
    if(NOT expected)
        message(FATAL_ERROR "no names expected for ${what}: is the header empty?")
    endif()
    list(SORT expected)
    list(SORT actual)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${actual})
    set(extra ${actual})
    list(REMOVE_ITEM extra ${expected})
    list(LENGTH expected expected_count)
    list(LENGTH actual actual_count)
    if(missing OR extra OR NOT expected_count EQUAL actual_count)
        list(JOIN missing "\n    " missing_text)
        list(JOIN extra "\n    " extra_text)
        string(APPEND failures "${what}: expected ${expected_count}, found ${actual_count}\n"
            "  missing:\n    ${missing_text}\n  not expected:\n    ${extra_text}\n")
        set(failures "${failures}" PARENT_SCOPE)
    else()
        message(STATUS "${what}: ${actual_count}, as expected")
    endif()
endfunction()

# The names in `header` that `pattern` finds, each the pattern's first group.
function(names_in header pattern out)
    set(names)
    if(header)
        file(STRINGS ${header} declarations REGEX "${pattern}")
        foreach(line IN LISTS declarations)
            string(REGEX REPLACE ".*${pattern}.*" "\\1" symbol "${line}")
            list(APPEND names ${symbol})
        endforeach()
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The native methods' JNI short names, and the bank's functions.
names_in("${HEADER}" "JNICALL (Java_[A-Za-z0-9_]+)" native_methods)
names_in("${BANK_HEADER}" "TRELIX_CDECL (_[A-Za-z0-9_]+)\\(" bank_functions)

function(run)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

if(NM)
    run(${NM} --dynamic --defined-only --format=posix ${LIBRARY})
    string(REGEX REPLACE " [^\n]*\n" ";" exported "${output}")
    list(FILTER exported EXCLUDE REGEX "^$")
    compare("exports of ${LIBRARY}" "${native_methods}" "${exported}")
else()
    run(${FILE_TOOL} --brief ${LIBRARY})
    if(NOT output MATCHES "^PE32 executable \\(DLL\\).* Intel 80386")
        string(APPEND failures "${LIBRARY} is not a PE32 DLL for i386: ${output}\n")
    endif()
    run(${OBJDUMP} -f ${LIBRARY})
    if(NOT output MATCHES "file format pei-i386\n" OR NOT output MATCHES "\narchitecture: i386,")
        string(APPEND failures "objdump does not read ${LIBRARY} as i386 PE: ${output}\n")
    endif()

    run(${OBJDUMP} -p ${LIBRARY})
    # Exports: the rows "\t[   n] name" of the name pointer table, up to a blank line.
    set(exported)
    string(FIND "${output}" "[Ordinal/Name Pointer] Table\n" start)
    if(start GREATER_EQUAL 0)
        string(SUBSTRING "${output}" ${start} -1 table)
        string(REGEX MATCH "\n(\t[^\n]*\n)*" table "${table}")
        string(REGEX REPLACE "\n?\t\\[ *[0-9]+\\] ([^\n]*)" "\\1;" exported "${table}")
        string(STRIP "${exported}" exported)
        list(FILTER exported EXCLUDE REGEX "^$")
    endif()
    # Imports: a block per DLL, "DLL Name: name", a heading, then rows "\tvma\t hint  name".
    # A function imported by ordinal shows as <none>, which no expected list holds.
    string(REGEX MATCHALL "\tDLL Name: [^\n]+\n[^\n]*\n(\t[0-9a-f]+\t[^\n]*\n)*" blocks "${output}")
    set(bank_imports)
    set(other_dlls)
    foreach(block IN LISTS blocks)
        string(REGEX MATCH "DLL Name: ([^\n]+)" _ "${block}")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        if(dll STREQUAL "trelix_nt.dll")
            string(REGEX MATCHALL "\t[0-9a-f]+\t +[0-9]+  [^\n]+" rows "${block}")
            foreach(row IN LISTS rows)
                string(REGEX REPLACE ".*  " "" name "${row}")
                list(APPEND bank_imports ${name})
            endforeach()
        elseif(NOT dll IN_LIST system_dlls)
            list(APPEND other_dlls ${dll})
        endif()
    endforeach()
    if(NOT blocks)
        string(APPEND failures "no import table read from ${LIBRARY}\n")
    endif()
    if(other_dlls)
        string(APPEND failures "${LIBRARY} imports from DLLs other than the system's: ${other_dlls}\n")
    endif()

    if(HEADER)
        compare("exports of ${LIBRARY}" "${native_methods}" "${exported}")
        compare("imports of ${LIBRARY} from trelix_nt.dll" "${bank_functions}" "${bank_imports}")
    else()
        compare("exports of ${LIBRARY}" "${bank_functions}" "${exported}")
        if(bank_imports)
            string(APPEND failures "${LIBRARY} imports from trelix_nt.dll: ${bank_imports}\n")
        endif()
    endif()
endif()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
