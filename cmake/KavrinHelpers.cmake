# kw_library(NAME DEPS...): one static library from every source below the
# calling folder; the src/ folder is the include root ("foundation/SVUtility.h").
function(kw_library name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  set(_cpp ${_srcs})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# kw_test_folder(NAME DEPS...): one GoogleTest program from every *.cpp in the
# calling folder, each test registered with CTest.
function(kw_test_folder name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} kw_testsupport GTest::gmock GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    KW_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KW_BUILD_DIR="${CMAKE_BINARY_DIR}"
    KW_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    KW_SHARE_DIR="${KW_BUILD_SHARE}")
  # A test that skips itself (its tool or file system is missing here) is
  # counted as skipped, not as passed.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt.
function(kw_add_subfolders)
  file(GLOB _subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _subs)
  foreach(_d ${_subs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()

# kw_install_configured(TEMPLATE DESTINATION NAME [NAME=VALUE...]): installs a file made
# from TEMPLATE when the product is installed, not when it is configured, so
# that the paths in it name the prefix given to "cmake --install --prefix"
# (and land below DESTDIR). In the template, @KW_PREFIX@, @KW_BINDIR@,
# @KW_LIBEXECDIR@, @KW_DATADIR@ and @KW_SHAREDIR@ are the installed folders;
# other @VAR@ take the values given as NAME=VALUE after NAME, in which
# \${KW_BINDIR} and the like name the installed folders too.
function(kw_install_configured template destination name)
  set(_sets "")
  foreach(_pair ${ARGN})
    if(_pair MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      string(APPEND _sets "set(${CMAKE_MATCH_1} \"${CMAKE_MATCH_2}\")\n")
    endif()
  endforeach()
  install(CODE "
    set(KW_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(KW_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(KW_LIBEXECDIR \"\${CMAKE_INSTALL_PREFIX}/${KW_LIBEXEC_SUBDIR}\")
    set(KW_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
    set(KW_SHAREDIR \"\${CMAKE_INSTALL_PREFIX}/${KW_SHARE_SUBDIR}\")
    ${_sets}
    set(_kw_out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${_kw_out}\")
    configure_file([==[${template}]==] \"\${_kw_out}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_kw_out}\")
  ")
endfunction()

# Hardening of programs that run with raised rights: stack protector,
# fortified calls, position-independent executable, full RELRO.
function(kw_harden target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong -fPIE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  target_link_options(${target} PRIVATE -pie -Wl,-z,relro -Wl,-z,now)
endfunction()

# kw_split_sources(REGEX BASE SPLIT): the sources (.cpp and .h) of the calling
# folder and its subfolders, parted in two: SPLIT gets those whose path
# matches REGEX, BASE the rest.
function(kw_split_sources regex base_var split_var)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_split ${_all})
  list(FILTER _split INCLUDE REGEX "${regex}")
  set(_base ${_all})
  if(_split)
    list(REMOVE_ITEM _base ${_split})
  endif()
  set(${base_var} ${_base} PARENT_SCOPE)
  set(${split_var} ${_split} PARENT_SCOPE)
endfunction()
