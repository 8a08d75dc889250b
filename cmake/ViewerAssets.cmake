# The viewer's graph-drawing library: cytoscape from the npm registry at a
# pinned version, checked against its pinned SHA-256 (of the npm tarball) by
# vexlin_fetch_npm_package, and installed next to the viewer's own static
# files so the wheel carries it and the page never fetches anything.
# Include after TreeSitterSources.cmake, which defines the fetch function.

set(_vexlin_cytoscape_version "3.30.4")
set(_vexlin_cytoscape_sha256 "ba7baf9d2232aaac0bf6621c8565bdc33ba40a1b55a7b2a3f3eb17e35bbc9e12")

vexlin_fetch_npm_package(cytoscape "${_vexlin_cytoscape_version}" "${_vexlin_cytoscape_sha256}"
                         VEXLIN_cytoscape_DIR)
set(VEXLIN_CYTOSCAPE_JS "${VEXLIN_cytoscape_DIR}/dist/cytoscape.min.js")
if(NOT EXISTS "${VEXLIN_CYTOSCAPE_JS}")
  message(FATAL_ERROR "cytoscape ${_vexlin_cytoscape_version} has no dist/cytoscape.min.js")
endif()
