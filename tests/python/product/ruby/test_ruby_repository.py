"""A small Ruby library with RSpec and Minitest files, indexed and asked
through the `vexlin` command as a user would: callers by Ruby's own names
(`Class#method`, `Class.method`) and test links."""

import json
import uuid

import pytest

from index_files import remove_index
from product_support import vexlin

LIBRARY = {
    "lib/shop.rb": "require_relative 'shop/store'\n",
    "lib/shop/store.rb": (
        "module Shop\n"
        "  class Store\n"
        "    def self.open(name) = new(name)\n"
        "    def initialize(name); @name = name; end\n"
        "    def add(item); log(item); end\n"
        "    def log(item); end\n"
        "  end\n"
        "end\n"
    ),
    "spec/shop/store_spec.rb": (
        "RSpec.describe Shop::Store do\n"
        "  it 'adds' do\n"
        "    Shop::Store.open('a')\n"
        "  end\n"
        "end\n"
    ),
    "test/test_shop.rb": "class TestShop\n  def test_new; Shop::Store.new('x'); end\nend\n",
    "test/spec_store.rb": "describe 'store' do\nend\n",
}


@pytest.fixture
def ruby_library(tmp_path):
    root = tmp_path / f"rubylib_{uuid.uuid4().hex[:10]}"
    for rel, text in LIBRARY.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    summary = json.loads(vexlin("index", str(root), "--json").stdout)
    yield root, summary
    remove_index(summary["db_path"])


def callers(root, symbol):
    done = vexlin("callers", symbol, "--repo", str(root), "--json")
    return {(s["node"]["qualified_name"].split("::", 1)[1], s["via"]["confidence"])
            for s in json.loads(done.stdout)["steps"]}


def test_callers_by_ruby_names_and_test_links(ruby_library):
    root, _ = ruby_library
    assert callers(root, "store.rb::Shop::Store#log") == {
        ("lib/shop/store.rb::Shop::Store#add", 0.9)}
    # Ruby's own way of naming an instance method.
    assert callers(root, "Store#log") == {("lib/shop/store.rb::Shop::Store#add", 0.9)}
    # A call at the top of a file is the file's own.
    assert callers(root, "Shop::Store.open") == {("spec/shop/store_spec.rb::__file__", 1.0)}
    assert callers(root, "Shop::Store#initialize") == {("test/test_shop.rb::TestShop#test_new", 1.0)}
    graph = json.loads(vexlin("export", "--repo", str(root), "--format", "json").stdout)
    tests = {(e["source"].split("::")[1], e["target"].split("::")[1]) for e in graph["edges"]
             if e["type"] == "TESTS_FILE"}
    assert tests == {("spec/shop/store_spec.rb", "lib/shop/store.rb"),
                     ("test/test_shop.rb", "lib/shop.rb"),
                     ("test/spec_store.rb", "lib/shop/store.rb")}
