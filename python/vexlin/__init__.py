"""Vexlin: a code graph of Python, JavaScript, TypeScript, Go, Java, Rust, Ruby, C and PHP.

The engine is the extension module `vexlin_py`; this package is the product
around it: the `vexlin` command line, the MCP server for coding agents and
the graph viewer.
"""


def __getattr__(name: str) -> str:
    # The version is the engine's own; importing it only when asked keeps
    # `import vexlin` free of the extension module.
    if name == "__version__":
        from vexlin_py import __version__

        version: str = __version__
        return version
    raise AttributeError(f"module 'vexlin' has no attribute {name!r}")
