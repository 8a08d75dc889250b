"""Ruby definitions as Ruby's own parser sees them (definitions_oracle.rb,
RubyVM::AbstractSyntaxTree) beside those a product index of the same tree
records (see definitions_compare). Used by the tests and by
bench/ruby_definitions.py."""

import pathlib
import subprocess

import definitions_compare

ORACLE = pathlib.Path(__file__).with_name("definitions_oracle.rb")


def oracle_definitions(root: str, rel_paths: list[str]) -> tuple[set, dict]:
    """The oracle's definitions, and the files it could not parse (path -> error)."""
    done = subprocess.run(["ruby", str(ORACLE), root], input="".join(p + "\n" for p in rel_paths),
                          capture_output=True, text=True, check=True)
    return definitions_compare.read_oracle_lines(done.stdout.splitlines())


def compare(db: str, root: str) -> dict:
    return definitions_compare.compare(db, root, (".rb",), oracle_definitions)
