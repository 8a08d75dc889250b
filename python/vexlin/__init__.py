"""Vexlin: a code graph of Python, JavaScript and TypeScript repositories.

The engine is the extension module `vexlin_py`; this package is the product
around it: the `vexlin` command line, the MCP server for coding agents and
the graph viewer.
"""

__version__ = "0.1.21"
