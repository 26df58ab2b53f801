# The bridge library exports exactly the native methods of posTerminalTolmarJNI: the defined
# dynamic symbols of LIBRARY equal the functions that javac -h declared in HEADER.
# cmake -DNM=<nm> -DLIBRARY=<libtrelix_nt_tolmar.so> -DHEADER=<javac -h header> -P check_exports.cmake
execute_process(COMMAND ${NM} --dynamic --defined-only --format=posix ${LIBRARY}
    OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_output}")
set(exported)
foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" symbol "${line}")
    list(APPEND exported ${symbol})
endforeach()

file(STRINGS ${HEADER} declarations REGEX "JNICALL Java_")
set(declared)
foreach(line IN LISTS declarations)
    string(REGEX REPLACE ".*JNICALL (Java_[A-Za-z0-9_]+).*" "\\1" symbol "${line}")
    list(APPEND declared ${symbol})
endforeach()

list(SORT exported)
list(SORT declared)
list(LENGTH exported exported_count)
list(LENGTH declared declared_count)
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra OR NOT exported_count EQUAL declared_count)
    list(JOIN missing "\n  " missing_text)
    list(JOIN extra "\n  " extra_text)
    message(FATAL_ERROR "exports differ from the Java class's native methods\n"
        "declared ${declared_count}, exported ${exported_count}\n"
        "not exported:\n  ${missing_text}\nexported but not declared:\n  ${extra_text}")
endif()
message(STATUS "${exported_count} exports, each a native method of posTerminalTolmarJNI")
