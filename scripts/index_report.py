"""Index a repository with vexlin_py and print a short report of the graph."""

import json
import os
import sys

import vexlin_py


def main() -> int:
    path = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else "full"
    result = json.loads(vexlin_py.index_repository(path, mode))
    print(f"indexed {path} ({mode} mode)")
    print(json.dumps(result, indent=2))
    name = result["project_name"]
    db = f"/tmp/vexlin/{name}.grph"
    if result["node_count"] == 0 or not os.path.exists(db):
        return 0
    schema = json.loads(vexlin_py.get_graph_schema(db))
    print("schema:", json.dumps(schema))
    arch = json.loads(vexlin_py.get_architecture(db, name))
    print("languages:", ", ".join(arch["languages"]) or "-")
    print("summary:", arch["summary"])
    print("first files:")
    for f in arch["top_files"][:10]:
        print("  ", f)
    for label in ("Class", "Function", "Method"):
        nodes = json.loads(vexlin_py.search_nodes(db, "", label=label, limit=5))
        if nodes:
            print(f"some {label} nodes:")
            for n in nodes:
                print(f"   {n['qualified_name']}  (lines {n['line_start']}-{n['line_end']})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
