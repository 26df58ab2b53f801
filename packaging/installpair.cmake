# Installs the virtual pair: its script, its unit and its configuration. The script and the unit
# name the installation's own paths (the script's default configuration, the unit's script), so
# they are made here, when the prefix is known: `cmake --install --prefix DIR` gets a unit that
# runs DIR's script, which reads DIR's configuration, and the package gets the /usr ones. The
# configuration goes to /etc under the prefix /usr and to the prefix's etc under any other, as
# GNUInstallDirs places configuration.
#
# Set before it is included (install(CODE) in packaging/CMakeLists.txt): pairSource (the
# packaging folder), pairStaging (a folder of the build to make the files in) and programDir
# (the program's folder under the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(etc "${prefix}/etc")
if(prefix STREQUAL "/usr")
    set(etc /etc)
endif()
set(KOVREL_PAIR_SCRIPT "${prefix}/${programDir}/kovrel-pair")
set(KOVREL_PAIR_CONFIG "${etc}/kovrelutil/pair.conf")

# A folder per installation, so that two installing at once (the package and a prefix) do not
# share the files.
string(SHA1 installation "$ENV{DESTDIR}${prefix}")
set(staged "${pairStaging}/${installation}")
configure_file("${pairSource}/kovrel-pair.in" "${staged}/kovrel-pair" @ONLY)
configure_file("${pairSource}/kovrel-pair.service.in" "${staged}/kovrel-pair.service" @ONLY)

file(INSTALL "${staged}/kovrel-pair" DESTINATION "${prefix}/${programDir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${staged}/kovrel-pair.service" DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${pairSource}/pair.conf" DESTINATION "${etc}/kovrelutil")
