# Run by CPack after staging (CPACK_PRE_BUILD_SCRIPTS): lists every regular
# file staged below /etc as a conffile, so that dpkg keeps an administrator's
# changes to the web root and the logrotate rules on upgrades.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(IS_DIRECTORY ${staged}/ALL_COMPONENTS_IN_ONE)
  set(staged ${staged}/ALL_COMPONENTS_IN_ONE)
endif()
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/etc/*)
list(SORT etc_files)
set(lines "")
foreach(file IN LISTS etc_files)
  if(NOT IS_SYMLINK ${staged}/${file})
    string(APPEND lines "/${file}\n")
  endif()
endforeach()
# The control member must be called "conffiles"; the folder keeps it apart
# from the staged tree.
set(conffiles ${CPACK_TOPLEVEL_DIRECTORY}/control-extra/conffiles)
file(WRITE ${conffiles} "${lines}")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${conffiles})
