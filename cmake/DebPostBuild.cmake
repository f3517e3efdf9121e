# Run by cpack once it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# puts right what cpack's DEB generator gets wrong for Debian's rules.
#   <package>-dbgsym_*.ddeb   its md5sums name the files by their staging
#       path: written again relative to the package's root; its
#       /usr/share/doc/<package>-dbgsym is a link to /usr/share/doc/<package>
#       (copyright and changelog), as debhelper makes it; its .debug files
#       get mode 0644.
#   kovasplit-window_*.deb    cpack gives it postinst and postrm scripts that
#       run ldconfig because its module lies under /usr/lib; the module is
#       no library of the linker's search path: the scripts go.
# Each changed package is unpacked with dpkg-deb -R and made again with
# dpkg-deb --root-owner-group.
cmake_minimum_required(VERSION 3.22)

function(kovasplit_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status} ${error}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(fix "")
  if(name MATCHES "^([a-z0-9.+-]+)-dbgsym_.*\\.ddeb$")
    set(fix dbgsym)
    set(owner "${CMAKE_MATCH_1}")
  elseif(name MATCHES "^kovasplit-window_.*\\.deb$")
    set(fix window)
  endif()
  if(NOT fix)
    continue()
  endif()
  set(root "${package}.root")
  file(REMOVE_RECURSE "${root}")
  kovasplit_run(dpkg-deb -R "${package}" "${root}")
  if(fix STREQUAL "dbgsym")
    # Debugging symbols are data, not programs.
    file(GLOB_RECURSE debugFiles LIST_DIRECTORIES false "${root}/usr/lib/debug/*.debug")
    foreach(file IN LISTS debugFiles)
      file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK "${owner}" "${root}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK "${root}/${file}")
        file(MD5 "${root}/${file}" sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
    file(CHMOD "${root}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    file(REMOVE "${root}/DEBIAN/postinst" "${root}/DEBIAN/postrm")
  endif()
  kovasplit_run(dpkg-deb --root-owner-group -Zxz --build "${root}" "${package}")
  file(REMOVE_RECURSE "${root}")
endforeach()
