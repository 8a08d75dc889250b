"""Vexlin: a code-intelligence engine for Python, JavaScript and TypeScript.

Every function returns compact JSON text (parse it with ``json.loads``) except
``delete_project``, which returns a bool. Engine failures raise ``RuntimeError``
whose message starts with "IO error: ", "Store error: ", "Parse error: " or is
"Pipeline busy — another index is running". Wrong argument types raise
``TypeError`` ("argument 'name': ..."); integers outside 0..4294967295 raise
``OverflowError``. An internal fault inside the engine (a broken invariant,
an allocation failure) raises an exception of type ``InternalFault`` (module
``vexlin_py``, not exported as an attribute) that derives directly from
``BaseException``, so ``except Exception`` does not catch it; the interpreter
and the module stay usable. Ctrl-C during ``index_repository`` raises
``KeyboardInterrupt`` and leaves the project without a database once the old
one was removed.

Shapes used below (keys in this order):
  Node = {"id": int, "label": str, "name": str, "qualified_name": str,
          "file_path": str | None, "line_start": int, "line_end": int,
          "properties": {str: str}}
  Edge = {"source_id": int, "target_id": int, "edge_type": str (e.g. "Calls"),
          "confidence": float | None, "properties": {str: str}}
  TraceStep = {"node": Node, "edge": Edge | None, "depth": int[, "body": str]}
"""

__version__: str

def index_repository(path: str, mode: str = "full") -> str:
    """Index the repository at ``path`` into "/tmp/vexlin/<name>.grph" (a full rebuild).

    ``mode="fast"`` also skips tests, docs, generated and other non-core files;
    any other text means the full mode.
    Returns {"project_name": str, "node_count": int, "edge_count": int, "elapsed_ms": int}.
    Raises RuntimeError when the walk, a file read (e.g. invalid UTF-8), parsing or
    the store fails, or "Pipeline busy — another index is running".
    """

def search_nodes(
    db_path: str,
    query: str,
    label: str | None = None,
    limit: int | None = None,
    name_pattern: str | None = None,
    max_degree: int | None = None,
    exclude_entry_points: bool | None = None,
    relationship: str | None = None,
) -> str:
    """Find nodes by a case-insensitive substring of name or qualified name.

    Filters: exact label text ("Function", ...; anything else means no filter),
    a regular expression searched in the name (invalid ones are ignored), entry
    points excluded, at most ``max_degree`` edges, at least one edge of type
    ``relationship`` ("CALLS", ...). At most ``limit`` (default 50) nodes.
    Returns a JSON array of Node, in qualified-name byte order.
    Raises RuntimeError("Store error: ...") when the database cannot be read.
    """

def trace_path(db_path: str, from_qn: str, to_qn: str, max_depth: int | None = None) -> str:
    """Shortest chain of outbound edges from one qualified name to another.

    At most ``max_depth`` (default 5) edges. Returns a JSON array of TraceStep,
    the start first (edge null); "[]" when there is none.
    Raises RuntimeError("Store error: ...").
    """

def trace_fan(db_path: str, function_name: str, direction: str = "both", depth: int = 3) -> str:
    """Nodes reachable from a qualified name within ``depth`` hops.

    ``direction`` is "outbound", "inbound" or "both" (outbound edges first).
    Returns a JSON array of TraceStep in breadth-first discovery order; "[]"
    when the start node does not exist. Raises RuntimeError("Store error: ...").
    """

def trace_fan_with_body(
    db_path: str,
    function_name: str,
    repo_path: str,
    direction: str = "both",
    depth: int = 3,
    include_body: bool = False,
) -> str:
    """Like trace_fan, but also accepts a plain name (Function, then Method, then
    Class preferred) and, with ``include_body``, attaches each node's source lines
    read from ``repo_path`` as "body". Returns a JSON array of TraceStep.
    Raises RuntimeError("Store error: ...").
    """

def get_snippet(
    db_path: str, qualified_name: str, repo_path: str, context_lines: int | None = None
) -> str:
    """Source lines of a node with ``context_lines`` (default 3) around them.

    Returns {"qualified_name": str, "file_path": str, "line_start": int,
    "line_end": int, "content": str, "language": str}, or the text "null" when no
    node has that name or it has no file. Raises RuntimeError("IO error: ...")
    when the file cannot be read, RuntimeError("Store error: ...").
    """

def get_architecture(db_path: str, project: str) -> str:
    """Overview of a project: {"project_name": str, "languages": [str],
    "top_files": [str] (at most 20), "entry_points": [], "packages": [str],
    "summary": "N nodes, M edges"}. Raises RuntimeError("Store error: ...").
    """

def search_code(db_path: str, repo_path: str, pattern: str, limit: int | None = None) -> str:
    """Text search over a repository: not offered; always returns "[]"."""

def detect_changes(db_path: str, repo_path: str) -> str:
    """Files that differ from the last index run, by modification time and size.

    Returns a JSON array of {"path": str, "change_type": "added" | "modified" |
    "deleted"} in path order. Raises RuntimeError for store or walk failures.
    """

def index_status(db_path: str) -> str:
    """{"indexed": bool, "project_name": None, "node_count": int, "edge_count": int}.

    A missing file is reported as not indexed and is not created.
    Raises RuntimeError("Store error: ...").
    """

def delete_project(db_path: str) -> bool:
    """Remove a database file: True when removed, False when there was none.

    Raises RuntimeError with the operating system's message when removal fails.
    """

def list_projects(cache_dir: str) -> str:
    """The "*.grph" databases in a directory: a JSON array of {"name": str,
    "db_path": str, "node_count": int, "edge_count": int} ("[]" when the directory
    does not exist). Raises RuntimeError when the directory cannot be read.
    """

def get_graph_schema(db_path: str) -> str:
    """{"node_labels": [str], "edge_types": [str] (e.g. "CALLS"), "node_count": int,
    "edge_count": int}. Raises RuntimeError("Store error: ...").
    """

def manage_adr(db_path: str, action: str, args: str) -> str:
    """Architecture decision records: not kept; always returns "{}"."""
