"""Ruby calls of a product index: small repositories, each with every CALLS
edge it must have (caller -> callee, confidence) and no other. Where the
source does not say which method is meant, there must be no edge."""

import json
import uuid

import pytest

from index_files import remove_index

CASES = {
    "constants through the lexical nesting, new, self and bare calls": ({
        "lib/shop/store.rb": (
            "module Shop\n"
            "  class Store\n"
            "    def initialize(name); @name = name; end\n"
            "    def self.default; new('d'); build(); end\n"
            "    def self.build; end\n"
            "    def add(x); log(x); self.log(x); check; end\n"
            "    def log(x); end\n"
            "    def self.log(x); end\n"
            "  end\n"
            "  class Cart\n"
            "    def fill\n"
            "      Store.new('a')\n"
            "      Store.default\n"
            "      Shop::Store.build\n"
            "      ::Shop::Store.build\n"
            "      File.open('x')\n"
            "      Store.missing\n"
            "    end\n"
            "  end\n"
            "end\n"
            "class Shop::Outside\n"
            "  def go; Store.build; Shop::Store.build; end\n"
            "end\n"),
    }, {
        "lib/shop/store.rb::Shop::Store.default -> lib/shop/store.rb::Shop::Store.build 0.9",
        "lib/shop/store.rb::Shop::Store#add -> lib/shop/store.rb::Shop::Store#log 0.9",
        "lib/shop/store.rb::Shop::Cart#fill -> lib/shop/store.rb::Shop::Store#initialize 1.0",
        "lib/shop/store.rb::Shop::Cart#fill -> lib/shop/store.rb::Shop::Store.default 1.0",
        "lib/shop/store.rb::Shop::Cart#fill -> lib/shop/store.rb::Shop::Store.build 1.0",
        "lib/shop/store.rb::Shop::Outside#go -> lib/shop/store.rb::Shop::Store.build 1.0",
    }),
    "superclasses, mixins, reopened classes and two answers": ({
        "lib/base.rb": (
            "class Base\n"
            "  def save; end\n"
            "  def twice; end\n"
            "end\n"
            "module Loud\n"
            "  def save; end\n"
            "end\n"),
        "lib/item.rb": (
            "class Item < Base\n"
            "  def run; save(); twice(); end\n"
            "end\n"
            "class Mixed < Base\n"
            "  include Loud\n"
            "  def run; save(); end\n"
            "end\n"
            "class Foreign < ActiveRecord::Base\n"
            "  def run; save(); end\n"
            "end\n"),
        "lib/more.rb": (
            "class Base\n"
            "  def twice; end\n"
            "end\n"
            "def tool; end\n"
            "def main; tool; tool(); end\n"),
        "tools/tool.py": "def tool():\n    pass\n",
    }, {
        "lib/item.rb::Item#run -> lib/base.rb::Base#save 0.9",
        "lib/more.rb::main -> lib/more.rb::tool 0.9",
    }),
}


def calls(db):
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    return {f"{e['source'].split('::', 1)[1]} -> {e['target'].split('::', 1)[1]} {e['confidence']}"
            for e in graph["edges"] if e["type"] == "CALLS"}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_ruby_calls(tmp_path, case):
    files, expected = CASES[case]
    root = tmp_path / f"rubycalls_{uuid.uuid4().hex[:10]}"
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    try:
        assert calls(db) == expected
    finally:
        remove_index(db)
