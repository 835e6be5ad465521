# Part of cmake --install, after every other install rule: writes the install record that the
# uninstaller's root script removes from. Set before it runs:
#   PIXAVON_RECORD_FILE      where the record goes (an installed path, without DESTDIR)
#   PIXAVON_RECORD_BUNDLES   the bundle trees, "<folder>|<marker file inside it>" each
#   PIXAVON_RECORD_PREFIXES  the other folders the install writes into (installed paths)
#   PIXAVON_RECORD_STAGING   a build-tree folder to write it in first
#   PIXAVON_RECORD_ORIGIN    "cmake", or "deb<tab><package>" when the install is a package's
# Paths in the record are the installed ones (DESTDIR taken off). It lists every file written,
# itself included, and every folder the install made: a bundle tree and each folder in it that
# holds an installed file, and the maker's folder above the bundles. Every file lies in a prefix
# or a bundle. A record already in place is merged in, so installing again over an older install
# keeps what that one wrote.
set(destdir "$ENV{DESTDIR}")
string(REGEX REPLACE "/+$" "" destdir "${destdir}")
string(LENGTH "${destdir}" destdir_length)

function(installed_path out path)
  if(destdir_length GREATER 0)
    string(FIND "${path}" "${destdir}/" at)
    if(at EQUAL 0)
      string(SUBSTRING "${path}" ${destdir_length} -1 path)
    endif()
  endif()
  string(REGEX REPLACE "^//+" "/" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(tab "\t")
if(NOT DEFINED PIXAVON_RECORD_ORIGIN)
  set(PIXAVON_RECORD_ORIGIN "cmake")
endif()
set(files)
set(bundles)
set(folders)
set(prefixes)
set(written_paths)
foreach(written IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  installed_path(path "${written}")
  if(path MATCHES "[\t\n\r]")
    message(FATAL_ERROR "The install record cannot hold a path with a tab or a line break: ${path}")
  endif()
  list(APPEND files "file${tab}${path}")
  list(APPEND written_paths "${path}")
endforeach()
list(APPEND files "file${tab}${PIXAVON_RECORD_FILE}")
list(APPEND written_paths "${PIXAVON_RECORD_FILE}")
foreach(prefix IN LISTS PIXAVON_RECORD_PREFIXES)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
  list(APPEND prefixes "prefix${tab}${prefix}")
endforeach()

foreach(entry IN LISTS PIXAVON_RECORD_BUNDLES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(GET parts 1 marker)
  list(FIND files "file${tab}${folder}/${marker}" marker_at)
  if(marker_at GREATER -1)
    list(APPEND bundles "bundle${tab}${folder}${tab}${marker}")
    list(APPEND folders "folder${tab}${folder}")
    # Each folder in the bundle that holds an installed file, up to the bundle.
    foreach(path IN LISTS written_paths)
      string(FIND "${path}" "${folder}/" at)
      if(NOT at EQUAL 0)
        continue()
      endif()
      get_filename_component(inner "${path}" DIRECTORY)
      while(NOT inner STREQUAL folder)
        list(APPEND folders "folder${tab}${inner}")
        get_filename_component(inner "${inner}" DIRECTORY)
      endwhile()
    endforeach()
    # The maker's folder goes too, once nothing else is left in it.
    get_filename_component(parent "${folder}" DIRECTORY)
    get_filename_component(parent_name "${parent}" NAME)
    if(parent_name STREQUAL "orvandella")
      list(APPEND folders "folder${tab}${parent}")
      list(APPEND prefixes "prefix${tab}${parent}")
    endif()
  endif()
endforeach()

# Every file lies in a folder the record names, or the uninstaller would refuse the record.
set(places)
foreach(line IN LISTS prefixes bundles)
  string(REPLACE "${tab}" ";" fields "${line}")
  list(GET fields 1 place)
  list(APPEND places "${place}")
endforeach()
foreach(path IN LISTS written_paths)
  set(placed FALSE)
  foreach(place IN LISTS places)
    string(FIND "${path}" "${place}/" at)
    if(at EQUAL 0)
      set(placed TRUE)
      break()
    endif()
  endforeach()
  if(NOT placed)
    message(FATAL_ERROR "The install wrote ${path}, outside the folders its record names: ${places}")
  endif()
endforeach()

set(target "${destdir}${PIXAVON_RECORD_FILE}")
if(EXISTS "${target}")
  file(STRINGS "${target}" previous)
  foreach(line IN LISTS previous)
    if(line MATCHES "^bundle\t")
      list(APPEND bundles "${line}")
    elseif(line MATCHES "^prefix\t")
      list(APPEND prefixes "${line}")
    elseif(line MATCHES "^folder\t")
      list(APPEND folders "${line}")
    elseif(line MATCHES "^file\t")
      list(APPEND files "${line}")
    endif()
  endforeach()
endif()
foreach(kind IN ITEMS prefixes bundles folders files)
  list(REMOVE_DUPLICATES ${kind})
  list(SORT ${kind})
endforeach()

string(JOIN "\n" body ${prefixes} ${bundles} ${folders} ${files})
string(MD5 name "${target}")
set(staged "${PIXAVON_RECORD_STAGING}/${name}/install.manifest")
file(WRITE "${staged}"
  "# What cmake --install wrote for Orvandella Pixavon; read by the uninstaller.\n"
  "format${tab}2\n"
  "origin${tab}${PIXAVON_RECORD_ORIGIN}\n"
  "${body}\n")
# Removed first: file(INSTALL) goes by time stamps and could keep an older record of the same
# second as "up to date".
file(REMOVE "${target}")
get_filename_component(record_dir "${PIXAVON_RECORD_FILE}" DIRECTORY)
file(INSTALL DESTINATION "${record_dir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${staged}")
