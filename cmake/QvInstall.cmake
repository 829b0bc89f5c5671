# Installation, the SDK for host developers and the Debian package.
#
# Layout under the prefix (GNU directories):
#   bin/qvcal                      link to the program in the program folder
#   <libdir>/libQVLib.so.1 ...     the shared libraries, versioned SONAMEs,
#                                  run path $ORIGIN
#   <libdir>/qelvan/               the program folder, as the system expects
#                                  it: qvcal, Module.xml, QVModCalendar.so,
#                                  QVUIProxy and libQVUiTray64.so,
#                                  res/holiday.xml, code_collect.txt (and
#                                  libQVConfig.so, which LogInit loads from
#                                  there); run path $ORIGIN/..
#   include/qelvan/                the public headers
#   <libdir>/cmake/Qelvan/         find_package(Qelvan): Qelvan::QVLib,
#                                  Qelvan::QVLog, Qelvan::QVCore
#   <libdir>/pkgconfig/            qvlib.pc, qvlog.pc, qvcore.pc
#   share/man/man1/qvcal.1
# The program folder is found from /proc/self/exe, which names the real file
# behind bin/qvcal; a host program elsewhere sets QV_APP_DIR to it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_SOVERSION ${PROJECT_VERSION_MAJOR})
set(QV_INSTALL_APPDIR ${CMAKE_INSTALL_LIBDIR}/qelvan)
set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qelvan)
set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qelvan)

# Shared libraries that hosts and modules link: versioned, in the library folder.
set(QV_SDK_LIBRARIES qvplatform QVLib QVLog QVCore)
if(TARGET hubwire)
  list(APPEND QV_SDK_LIBRARIES hubwire)
endif()
foreach(lib ${QV_SDK_LIBRARIES})
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${QV_SOVERSION}
                                          INSTALL_RPATH "$ORIGIN")
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${QV_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS ${QV_SDK_LIBRARIES} EXPORT QelvanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT runtime)

# The program folder: the program, the plug-ins it loads by name and its data.
file(RELATIVE_PATH qv_app_to_lib /${QV_INSTALL_APPDIR} /${CMAKE_INSTALL_LIBDIR})
set(qv_app_rpath "$ORIGIN/${qv_app_to_lib}")
set(QV_APP_TARGETS qvcal QVModCalendar QVUIProxy QVUiTray64)
if(TARGET QVConfig)
  list(APPEND QV_APP_TARGETS QVConfig)
endif()
foreach(target ${QV_APP_TARGETS})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${qv_app_rpath}")
endforeach()
# The tray proxy binds the hook library beside it at load time.
set_target_properties(QVUIProxy PROPERTIES INSTALL_RPATH "$ORIGIN;${qv_app_rpath}")
install(TARGETS ${QV_APP_TARGETS}
  RUNTIME DESTINATION ${QV_INSTALL_APPDIR} COMPONENT runtime
  LIBRARY DESTINATION ${QV_INSTALL_APPDIR} COMPONENT runtime NAMELINK_SKIP)
install(FILES ${PROJECT_SOURCE_DIR}/host/Module.xml ${PROJECT_SOURCE_DIR}/data/code_collect.txt
  ${PROJECT_SOURCE_DIR}/data/hanzi_pinyin.dict
  DESTINATION ${QV_INSTALL_APPDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/res/holiday.xml DESTINATION ${QV_INSTALL_APPDIR}/res COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/qvcal.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
file(RELATIVE_PATH qv_bin_to_app /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_APPDIR}/qvcal)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK \"${qv_bin_to_app}\" \"\${bin}/qvcal\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/qvcal -> ${qv_bin_to_app}\")" COMPONENT runtime)

# Development files: headers, CMake package, pkg-config.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${QV_INSTALL_INCLUDEDIR} COMPONENT runtime
  FILES_MATCHING PATTERN "*.h")
install(EXPORT QelvanTargets NAMESPACE Qelvan:: DESTINATION ${QV_INSTALL_CMAKEDIR} COMPONENT runtime)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/QelvanConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QelvanConfig.cmake INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR}
  PATH_VARS QV_INSTALL_APPDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QelvanConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QelvanConfig.cmake ${CMAKE_BINARY_DIR}/QelvanConfigVersion.cmake
  DESTINATION ${QV_INSTALL_CMAKEDIR} COMPONENT runtime)

# pkg-config files find the prefix from their own place, so an installed tree
# can move (and `cmake --install --prefix` can choose it late).
file(RELATIVE_PATH QV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
foreach(pc qvlib qvlog qvcore)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT runtime)
endforeach()

# Debian package: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME qelvan-calendar)
set(CPACK_PACKAGE_VENDOR "Qelvan")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chinese calendar back end with the qvcal terminal calendar")
set(CPACK_PACKAGE_CONTACT "Qelvan calendar developers <calendar@qelvan.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries satisfy its own programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_STRIP_FILES OFF)
include(CPack)

# The installed tree and the package, used as a host developer and a user
# would (plain builds only: sanitizer builds need their run-time libraries in
# every program, which an outside host does not link).
if(QV_TESTS AND NOT QV_SANITIZE AND NOT QV_TSAN AND NOT QV_FUZZ)
  add_test(NAME sdk_install_test COMMAND bash ${PROJECT_SOURCE_DIR}/testing/sdk_install_test.sh
    ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_INSTALL_LIBDIR})
  add_test(NAME deb_package_test COMMAND bash ${PROJECT_SOURCE_DIR}/testing/deb_package_test.sh ${CMAKE_BINARY_DIR})
  # Both install the same build tree (CPack through its own install step), so
  # they never run at the same time.
  set_tests_properties(sdk_install_test deb_package_test PROPERTIES TIMEOUT 600
    RESOURCE_LOCK qv_build_tree_install
    ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/testroot")
endif()
