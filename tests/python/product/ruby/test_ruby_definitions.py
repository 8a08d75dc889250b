"""Ruby definitions of a product index held against Ruby's own parser
(definitions_oracle.rb) on fixtures that cover each kind of definition, and
the names the fixture's definitions must have."""

import shutil
import uuid

import pytest

from index_files import remove_index
from ruby_oracle import compare

pytestmark = pytest.mark.skipif(shutil.which("ruby") is None, reason="needs ruby")

FIXTURE = {
    "lib/shop.rb": (
        "require_relative 'shop/store'\n"
        "\n"
        "module Shop\n"
        "  VERSION = '1.0'\n"
        "\n"
        "  def self.open(name)\n"
        "    Store.new(name)\n"
        "  end\n"
        "\n"
        "  class Error < StandardError; end\n"
        "\n"
        "  module Helpers\n"
        "    def format(x) = x.to_s\n"
        "    private def secret; end\n"
        "  end\n"
        "\n"
        "  class << self\n"
        "    def configure\n"
        "      yield self\n"
        "    end\n"
        "    attr_accessor :config\n"
        "  end\n"
        "end\n"
        "\n"
        "class Shop::Cart\n"
        "  def add(item)\n"
        "    def nested_helper; end\n"
        "    items << item\n"
        "  end\n"
        "  def ==(other) = true\n"
        "  def total=(v); end\n"
        "end\n"
        "\n"
        "class ::TopLevel\n"
        "  def self.make; end\n"
        "end\n"
        "\n"
        "def helper\n"
        "  1\n"
        "end\n"
        "\n"
        "class Shop::Cart\n"
        "  def add(item); end\n"
        "end\n"
        "\n"
        "obj = Object.new\n"
        "def obj.single; end\n"
        "class << obj\n"
        "  def hidden; end\n"
        "end\n"
        "Widget = Struct.new(:a) do\n"
        "  def area; end\n"
        "end\n"
    ),
    "lib/shop/store.rb": (
        "module Shop\n"
        "  class Store\n"
        "    include Comparable\n"
        "    def initialize(name)\n"
        "      @name = name\n"
        "    end\n"
        "    def self.default; new('d'); end\n"
        "  end\n"
        "end\n"
    ),
}


@pytest.fixture
def ruby_fixture(tmp_path):
    root = tmp_path / f"rubyfix_{uuid.uuid4().hex[:10]}"
    for rel, text in FIXTURE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    yield db, str(root)
    remove_index(db)


def test_every_definition_agrees_with_rubys_parser(ruby_fixture):
    db, root = ruby_fixture
    report = compare(db, root)
    assert report["files"] == 2
    assert report["unparsed_files"] == {}
    assert report["missing"] == [] and report["extra"] == []
    assert report["oracle"] == report["ours"]


def test_the_names_ruby_users_expect(ruby_fixture):
    db, root = ruby_fixture
    from definitions_compare import indexed_definitions

    ours, _ = indexed_definitions(db, (".rb",))
    names = {(d[0], d[1], d[2]) for d in ours}
    for want in [
        ("lib/shop.rb", "Shop", "Class"),
        ("lib/shop.rb", "Shop.open", "Method"),
        ("lib/shop.rb", "Shop::Error", "Class"),
        ("lib/shop.rb", "Shop::Helpers#format", "Method"),
        ("lib/shop.rb", "Shop::Helpers#secret", "Method"),
        ("lib/shop.rb", "Shop.configure", "Method"),
        ("lib/shop.rb", "Shop::Cart", "Class"),
        ("lib/shop.rb", "Shop::Cart#add", "Method"),
        ("lib/shop.rb", "Shop::Cart#nested_helper", "Method"),
        ("lib/shop.rb", "Shop::Cart#==", "Method"),
        ("lib/shop.rb", "Shop::Cart#total=", "Method"),
        ("lib/shop.rb", "TopLevel.make", "Method"),
        ("lib/shop.rb", "helper", "Function"),
        ("lib/shop.rb", "Shop::Cart@42", "Class"),
        ("lib/shop.rb", "Shop::Cart#add@43", "Method"),
        ("lib/shop/store.rb", "Shop::Store#initialize", "Method"),
        ("lib/shop/store.rb", "Shop::Store.default", "Method"),
    ]:
        assert want in names, want
    # Methods of other objects are none of a class's.
    short = {d[1] for d in ours}
    assert not {"single", "hidden", "obj.single"} & short
