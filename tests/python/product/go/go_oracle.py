"""Go definitions as go/ast sees them (definitions_oracle.go, run by the go
command) beside those a product index of the same tree records (see
definitions_compare). Used by the tests and by bench/go_definitions.py."""

import os
import pathlib
import subprocess
import tempfile

import definitions_compare

ORACLE = pathlib.Path(__file__).with_name("definitions_oracle.go")


def build_oracle(out_dir: str) -> str:
    binary = os.path.join(out_dir, "go_definitions_oracle")
    subprocess.run(["go", "build", "-o", binary, str(ORACLE)], check=True, cwd=out_dir,
                   capture_output=True, env={**os.environ, "GO111MODULE": "off"})
    return binary


def oracle_definitions(root: str, rel_paths: list[str]) -> tuple[set, dict]:
    """The oracle's definitions, and the files it could not parse (path -> error)."""
    with tempfile.TemporaryDirectory() as tmp:
        binary = build_oracle(tmp)
        done = subprocess.run([binary, root], input="".join(p + "\n" for p in rel_paths),
                              capture_output=True, text=True, check=True)
    return definitions_compare.read_oracle_lines(done.stdout.splitlines())


def compare(db: str, root: str) -> dict:
    return definitions_compare.compare(db, root, (".go",), oracle_definitions)
