# Makes the installer from the folder `cmake --install` filled (STAGE): strips the programs and
# libraries there of what running them does not need, writes the uninstaller's list of exactly those
# files, then runs makensis on kovrelutil.nsi.
#   cmake -DSTAGE=... -DSCRIPT=kovrelutil.nsi -DMAKENSIS=... -DSTRIP=... -DVERSION=...
#         -DOUTFILE=... -P makeinstaller.cmake
file(GLOB_RECURSE binaries ${STAGE}/*.exe ${STAGE}/*.dll)
foreach(binary ${binaries})
    execute_process(COMMAND ${STRIP} --strip-unneeded ${binary} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${STRIP} failed on ${binary}")
    endif()
endforeach()
file(GLOB_RECURSE files RELATIVE ${STAGE} LIST_DIRECTORIES false ${STAGE}/*)
file(GLOB_RECURSE folders RELATIVE ${STAGE} LIST_DIRECTORIES true ${STAGE}/*)
list(REMOVE_ITEM folders ${files})
if(NOT files)
    message(FATAL_ERROR "Nothing installed in ${STAGE}")
endif()
set(lines "")
foreach(file ${files})
    string(REPLACE "/" "\\" file ${file})
    string(APPEND lines "Delete \"$INSTDIR\\${file}\"\n")
endforeach()
# The deepest folders first; each goes only once it is empty.
list(SORT folders)
list(REVERSE folders)
foreach(folder ${folders})
    string(REPLACE "/" "\\" folder ${folder})
    string(APPEND lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
get_filename_component(outDir ${OUTFILE} DIRECTORY)
set(list ${outDir}/uninstall-files.nsh)
file(WRITE ${list} ${lines})
execute_process(COMMAND ${MAKENSIS} -V2 -WX -DVERSION=${VERSION} -DSTAGE=${STAGE}
                        -DUNINSTALL_LIST=${list} -DOUTFILE=${OUTFILE} ${SCRIPT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "makensis failed (${result})")
endif()
