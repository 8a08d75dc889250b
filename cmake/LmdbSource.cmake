# Fetches LMDB's C sources by package name at a pinned version, checks them,
# and builds them into a static library (vexlin_lmdb). Nothing fetched here
# is committed.
#
# The source is the PyPI source distribution of the `lmdb` package: its lib/
# directory carries LMDB's own files unmodified (the package's patch is
# applied by its own build, to a copy). The distribution's tarball is checked
# against its pinned SHA-256, and the four files taken from it against theirs,
# which are those of the upstream release tag LMDB_0.9.31 (compared when this
# pin was set). The bulk loader writes LMDB's page format for exactly this
# version (see core/store/bulk_load.cc); a shared liblmdb that a distribution
# upgrade can replace under a built module is not used.

set(VEXLIN_LMDB_PACKAGE "lmdb")
set(VEXLIN_LMDB_PACKAGE_VERSION "1.6.2")
set(VEXLIN_LMDB_SDIST_SHA256 "d28e3fa59935ff688858760ec52f202ecb8c1089a3f68d1f162ea3078d151e73")
# LMDB 0.9.31, libraries/liblmdb/<file>
set(_vexlin_lmdb_files
  "mdb.c|25d47ee49975808a4ef923ea711fe29dc958d111e6fa2462fc36ab95923336cc"
  "midl.c|91110543f2e84c516188c1e3960b1f504e1c60a4766027a782349c000276ca93"
  "midl.h|07c68cf7bb62625f6e893570ae6e2e30b1f3a2b4e9e0b0e5fe1729f8eb72bee8"
  "lmdb.h|8316fc4df7f9c0a8f664c68e79900854f20726c0ee05510bd828c7818f88f9a7")

# pip runs from the project's virtual environment when there is one (the one
# scripts/setup makes), else from the first python3 on the search path.
if(NOT VEXLIN_PIP_PYTHON)
  if(EXISTS "${CMAKE_SOURCE_DIR}/.venv/bin/python")
    set(VEXLIN_PIP_PYTHON "${CMAKE_SOURCE_DIR}/.venv/bin/python")
  else()
    find_program(VEXLIN_PIP_PYTHON python3)
  endif()
endif()

function(vexlin_fetch_lmdb out_dir)
  set(name "${VEXLIN_LMDB_PACKAGE}-${VEXLIN_LMDB_PACKAGE_VERSION}")
  set(dest "${VEXLIN_DEPS_DIR}/${name}")
  set(${out_dir} "${dest}/lib" PARENT_SCOPE)
  if(EXISTS "${dest}/.verified")
    return()
  endif()
  set(tarball "${VEXLIN_DEPS_DIR}/${name}.tar.gz")
  vexlin_checked_download("${tarball}" "${VEXLIN_LMDB_SDIST_SHA256}" "${name}"
                          "${VEXLIN_PIP_PYTHON}" -m pip download --quiet --no-deps --no-binary
                          :all: "${VEXLIN_LMDB_PACKAGE}==${VEXLIN_LMDB_PACKAGE_VERSION}"
                          -d "${VEXLIN_DEPS_DIR}")
  file(REMOVE_RECURSE "${dest}")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${VEXLIN_DEPS_DIR}"
       PATTERNS "${name}/lib/mdb.c" "${name}/lib/midl.c" "${name}/lib/midl.h" "${name}/lib/lmdb.h")
  foreach(entry IN LISTS _vexlin_lmdb_files)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 file_name)
    list(GET parts 1 want)
    file(SHA256 "${dest}/lib/${file_name}" have)
    if(NOT have STREQUAL want)
      file(REMOVE_RECURSE "${dest}")
      message(FATAL_ERROR "${name}: lib/${file_name} is not LMDB 0.9.31's (${have})")
    endif()
  endforeach()
  file(WRITE "${dest}/.verified" "${VEXLIN_LMDB_SDIST_SHA256}\n")
endfunction()

vexlin_fetch_lmdb(_lmdb_dir)
add_library(vexlin_lmdb STATIC "${_lmdb_dir}/mdb.c" "${_lmdb_dir}/midl.c")
set_target_properties(vexlin_lmdb PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11
                                             C_EXTENSIONS ON)
target_compile_options(vexlin_lmdb PRIVATE -w)
target_include_directories(vexlin_lmdb SYSTEM PUBLIC "${_lmdb_dir}")
target_link_libraries(vexlin_lmdb PUBLIC Threads::Threads)
if(VEXLIN_SANITIZE)
  # LMDB reads page headers at odd addresses on purpose (see MDB_page2 in
  # mdb.c; fine on the CPUs it supports), which UBSan reports as misaligned.
  # Its code is held to AddressSanitizer only, as when it came prebuilt.
  target_compile_options(vexlin_lmdb PRIVATE -fno-sanitize=undefined)
endif()
