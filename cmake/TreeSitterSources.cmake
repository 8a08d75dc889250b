# Fetches the tree-sitter runtime and grammars by package name from the npm
# registry at pinned versions, checks each tarball against its pinned SHA-256,
# and unpacks it below VEXLIN_DEPS_DIR. Nothing fetched here is committed.

set(VEXLIN_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Where fetched third-party sources live")

# name version sha256 (of the npm tarball)
set(_vexlin_ts_packages
  "tree-sitter|0.25.0|016448ee8e2c23aed7e1155c118cd66cd026e6436f7394b3f3606d30bf9aaa4a"
  "tree-sitter-python|0.25.0|63b76b3fa8181fd79eaad4abcdb21e2babcb504dbfc7710a89934fa456d26096"
  "tree-sitter-javascript|0.25.0|6214ce23d03aba525ba8edd6ca7caf365c969f2c2dbfc353e376ca54507ffb92"
  "tree-sitter-typescript|0.23.2|0fdf63c35930a75885145d75ee63cb879da2d49db9bfe454bd8e60b08ba778a1"
  # The languages only the product's rules read.
  "tree-sitter-go|0.25.0|f7265544d6b297797dc3675c02b76fb182c177ce29fda10ac1f36e9ab33fd90e"
  "tree-sitter-java|0.23.5|6b6c1b62605f9d8bb80efd2ebe5951a87b182faafa3eeb67c460a667818551b6"
  "tree-sitter-rust|0.24.0|4248da0b9ea40fec13ef010822e7b92a9d1ebdf74f6f2733539b1dbbb086c5bb"
  "tree-sitter-ruby|0.23.1|1f0f0c100e31ddf650962ebb1f1fb8420bdbabccd49582f6e731ea7478db639d"
  "tree-sitter-c|0.24.1|8e9ecd7687665d2fa1b3c07fbd1f4380b7d285850d6954629e2156e1b757451e"
  "tree-sitter-php|0.24.2|fdd22530d3845540ba74a1199d3f67204a608c99994bb423645d3f0cfdaead94")

find_program(VEXLIN_NPM npm)

# Makes sure `tarball` is the file whose SHA-256 is `sha256`: a copy already
# there is kept only when it matches; otherwise the command after `what`
# (its first word the program, run in VEXLIN_DEPS_DIR) fetches it, and the
# result is checked again. A mismatch removes the file and stops the build.
function(vexlin_checked_download tarball sha256 what)
  if(EXISTS "${tarball}")
    file(SHA256 "${tarball}" have)
    if(NOT have STREQUAL sha256)
      file(REMOVE "${tarball}")
    endif()
  endif()
  if(NOT EXISTS "${tarball}")
    list(GET ARGN 0 program)
    if(NOT program)
      message(FATAL_ERROR "no program to fetch ${what} with (npm, or python3 with pip)")
    endif()
    file(MAKE_DIRECTORY "${VEXLIN_DEPS_DIR}")
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${VEXLIN_DEPS_DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
      message(FATAL_ERROR "fetching ${what} failed: ${err}")
    endif()
  endif()
  file(SHA256 "${tarball}" have)
  if(NOT have STREQUAL sha256)
    file(REMOVE "${tarball}")
    message(FATAL_ERROR "checksum mismatch for ${what}: ${have}")
  endif()
endfunction()

function(vexlin_fetch_npm_package name version sha256 out_dir)
  set(dest "${VEXLIN_DEPS_DIR}/${name}-${version}")
  set(${out_dir} "${dest}" PARENT_SCOPE)
  if(EXISTS "${dest}/.verified")
    return()
  endif()
  set(tarball "${VEXLIN_DEPS_DIR}/${name}-${version}.tgz")
  vexlin_checked_download("${tarball}" "${sha256}" "${name}@${version}"
                          "${VEXLIN_NPM}" pack --silent "${name}@${version}")
  file(REMOVE_RECURSE "${dest}" "${VEXLIN_DEPS_DIR}/package")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${VEXLIN_DEPS_DIR}")
  file(RENAME "${VEXLIN_DEPS_DIR}/package" "${dest}")
  file(WRITE "${dest}/.verified" "${sha256}\n")
endfunction()

foreach(entry IN LISTS _vexlin_ts_packages)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 version)
  list(GET parts 2 sha)
  vexlin_fetch_npm_package("${name}" "${version}" "${sha}" dir)
  string(REPLACE "-" "_" var "${name}")
  set(VEXLIN_${var}_DIR "${dir}")
endforeach()

set(_ts_lib "${VEXLIN_tree_sitter_DIR}/vendor/tree-sitter/lib")
add_library(vexlin_tree_sitter STATIC
  "${_ts_lib}/src/lib.c"
  "${VEXLIN_tree_sitter_python_DIR}/src/parser.c"
  "${VEXLIN_tree_sitter_python_DIR}/src/scanner.c"
  "${VEXLIN_tree_sitter_javascript_DIR}/src/parser.c"
  "${VEXLIN_tree_sitter_javascript_DIR}/src/scanner.c"
  "${VEXLIN_tree_sitter_go_DIR}/src/parser.c"
  "${VEXLIN_tree_sitter_java_DIR}/src/parser.c"
  "${VEXLIN_tree_sitter_rust_DIR}/src/parser.c"
  "${VEXLIN_tree_sitter_rust_DIR}/src/scanner.c"
  "${VEXLIN_tree_sitter_ruby_DIR}/src/parser.c"
  "${VEXLIN_tree_sitter_ruby_DIR}/src/scanner.c"
  "${VEXLIN_tree_sitter_c_DIR}/src/parser.c")
# PHP without HTML around it (php_only); its scanner is its own.
add_library(vexlin_ts_php_only OBJECT
  "${VEXLIN_tree_sitter_php_DIR}/php_only/src/parser.c"
  "${VEXLIN_tree_sitter_php_DIR}/php_only/src/scanner.c")
target_include_directories(vexlin_ts_php_only PRIVATE "${VEXLIN_tree_sitter_php_DIR}/php_only/src")
# The two TypeScript grammars share file names, so they build as their own
# object libraries to keep their objects apart.
add_library(vexlin_ts_typescript OBJECT
  "${VEXLIN_tree_sitter_typescript_DIR}/typescript/src/parser.c"
  "${VEXLIN_tree_sitter_typescript_DIR}/typescript/src/scanner.c")
target_include_directories(vexlin_ts_typescript PRIVATE "${VEXLIN_tree_sitter_typescript_DIR}/typescript/src")
add_library(vexlin_ts_tsx OBJECT
  "${VEXLIN_tree_sitter_typescript_DIR}/tsx/src/parser.c"
  "${VEXLIN_tree_sitter_typescript_DIR}/tsx/src/scanner.c")
target_include_directories(vexlin_ts_tsx PRIVATE "${VEXLIN_tree_sitter_typescript_DIR}/tsx/src")
target_sources(vexlin_tree_sitter PRIVATE $<TARGET_OBJECTS:vexlin_ts_typescript> $<TARGET_OBJECTS:vexlin_ts_tsx>
  $<TARGET_OBJECTS:vexlin_ts_php_only>)
foreach(t vexlin_tree_sitter vexlin_ts_typescript vexlin_ts_tsx vexlin_ts_php_only)
  set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
  target_compile_options(${t} PRIVATE -w)
  target_include_directories(${t} PRIVATE "${_ts_lib}/src" "${_ts_lib}/include")
endforeach()
target_include_directories(vexlin_tree_sitter SYSTEM PUBLIC "${_ts_lib}/include")
target_compile_definitions(vexlin_tree_sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)

# Where each product grammar's node-types.json is, for the tests that hold
# the extraction tables against the grammar they were written for: one
# compile definition VEXLIN_NODE_TYPES_<LANGUAGE> each.
set(VEXLIN_NODE_TYPES_DEFINITIONS
  VEXLIN_NODE_TYPES_GO="${VEXLIN_tree_sitter_go_DIR}/src/node-types.json"
  VEXLIN_NODE_TYPES_JAVA="${VEXLIN_tree_sitter_java_DIR}/src/node-types.json"
  VEXLIN_NODE_TYPES_RUST="${VEXLIN_tree_sitter_rust_DIR}/src/node-types.json"
  VEXLIN_NODE_TYPES_RUBY="${VEXLIN_tree_sitter_ruby_DIR}/src/node-types.json"
  VEXLIN_NODE_TYPES_C="${VEXLIN_tree_sitter_c_DIR}/src/node-types.json"
  VEXLIN_NODE_TYPES_PHP="${VEXLIN_tree_sitter_php_DIR}/php_only/src/node-types.json")
