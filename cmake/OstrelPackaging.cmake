# The Debian package (scripts/package.sh configures with OSTREL_DEB_PACKAGE
# and runs CPack): the install tree under the compiled-in prefix, the systemd
# user units where the user's service manager looks
# (OSTREL_SYSTEMD_USER_UNIT_DIR=/usr/lib/systemd/user), and the library's
# pkg-config file on pkg-config's path. Programs built with it find the
# library under the prefix through their run path (the file's Libs).
option(OSTREL_DEB_PACKAGE "Add the files only the Debian package carries" OFF)

if(OSTREL_DEB_PACKAGE)
  if(NOT CMAKE_LIBRARY_ARCHITECTURE)
    message(FATAL_ERROR "OSTREL_DEB_PACKAGE needs a Debian multiarch toolchain")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/launcher/ostrel-launcher.pc
    DESTINATION /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION /usr/share/lintian/overrides RENAME ostrel)
  set(OSTREL_DEB_REVISION 1 CACHE STRING "The Debian revision of the package (version <project version>-<revision>)")
  # What Debian asks of every package's documentation folder; a version with
  # a Debian revision makes it a non-native package, whose changelog is
  # changelog.Debian.gz and names that version.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  execute_process(COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
    DESTINATION /usr/share/doc/ostrel)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ostrel)
  set(CPACK_PACKAGE_VENDOR Talvo)
  set(CPACK_PACKAGE_CONTACT "Ostrel maintainers <ostrel@talvo.example>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-user background agent and the library host applications reach it with")
  set(CPACK_PACKAGE_DESCRIPTION "Ostrel is a per-user background agent, the C library host applications load\n"
    "to reach it (libostrel-launcher.so) and the ostrelctl command-line tool.\n"
    "Host applications start the agent on demand; with the systemd user socket\n"
    "enabled, the user's service manager starts it on the first connection.")
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${OSTREL_DEB_REVISION})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  # Absolute destinations (/usr, /etc) go into the package, not onto this machine.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # ostrelctl links the package's own library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/lib)
  # Maintainer scripts: the installer hook stops running agents before the
  # files change and hands the support folder over after (docs/platform.md).
  foreach(script prerm postinst)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/maintainer/${script}.in
      ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/prerm ${PROJECT_BINARY_DIR}/packaging/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()

# The installed tree, checked from outside (scripts/package.sh runs the same
# checks on the unpacked package).
if(OSTREL_BUILD_TESTS AND NOT OSTREL_DEB_PACKAGE)
  add_test(NAME install_tree_check
    COMMAND ${CMAKE_COMMAND} -E env --unset=OSTREL_HOME
      sh -c "rm -rf \"$1\" && \"$2\" --install \"$3\" --prefix \"$1\" >/dev/null && \"$4\" --tree \"$1\" --prefix \"$5\""
      check ${PROJECT_BINARY_DIR}/install-check ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_INSTALL_PREFIX})
  set_tests_properties(install_tree_check PROPERTIES TIMEOUT 120 RESOURCE_LOCK ostrel_agent)
endif()

# The package on this machine's dpkg, and two real accounts side by side.
# Both need root (they skip with a message otherwise) and make their own
# network namespace, so their quit notifications reach only their agents.
if(OSTREL_BUILD_TESTS AND NOT OSTREL_DEB_PACKAGE)
  # The package is the Release build whatever this build is: the sanitizer
  # builds would only build and test the same package again.
  if(NOT OSTREL_SANITIZE)
    add_test(NAME debian_package_lifecycle COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package_test.sh)
    set_tests_properties(debian_package_lifecycle PROPERTIES TIMEOUT 3600 SKIP_RETURN_CODE 77 RESOURCE_LOCK ostrel_agent)
  endif()
  add_test(NAME two_users_on_one_machine
    COMMAND ${CMAKE_COMMAND} -E env --unset=OSTREL_HOME
      ${PROJECT_SOURCE_DIR}/packaging/tests/two_users_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(two_users_on_one_machine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK ostrel_agent)
endif()
