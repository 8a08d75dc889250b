"""Java definitions as javac's parser sees them (DefinitionsOracle.java, the
compiler tree API) beside those a product index of the same tree records
(see definitions_compare). Used by the tests and by
bench/java_definitions.py."""

import pathlib
import subprocess
import tempfile

import definitions_compare

ORACLE = pathlib.Path(__file__).with_name("DefinitionsOracle.java")


def oracle_definitions(root: str, rel_paths: list[str]) -> tuple[set, dict]:
    """The oracle's definitions, and the files it could not parse (path -> error)."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["javac", "-d", tmp, str(ORACLE)], check=True, capture_output=True)
        done = subprocess.run(["java", "-cp", tmp, "DefinitionsOracle", root],
                              input="".join(p + "\n" for p in rel_paths),
                              capture_output=True, text=True, check=True)
    return definitions_compare.read_oracle_lines(done.stdout.splitlines())


def compare(db: str, root: str) -> dict:
    return definitions_compare.compare(db, root, (".java",), oracle_definitions)
