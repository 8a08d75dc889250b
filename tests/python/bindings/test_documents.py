"""The JSON text of the result documents: compact, keys in order, and strings
that a standard parser reads back unchanged."""

import json

from hypothesis import given, settings, strategies as st

import vexlin_py

# Every control character, the two characters JSON must escape, the solidus,
# DEL, and non-ASCII text from several planes (no lone surrogates: they cannot
# cross the boundary as UTF-8).
TEXT = st.text(
    alphabet=st.one_of(
        st.characters(min_codepoint=0, max_codepoint=0x20),
        st.sampled_from(['"', "\\", "/", "\x7f", "é", "€", "\u2028", "\ufeff", "😀", "\U0010ffff"]),
        st.characters(blacklist_categories=("Cs",)),
    ),
    max_size=64,
)


@settings(max_examples=300, deadline=None)
@given(TEXT)
def test_any_text_reads_back_unchanged(tmp_path_factory, text):
    db = str(tmp_path_factory.mktemp("doc") / "empty.grph")
    out = vexlin_py.get_architecture(db, text)
    doc = json.loads(out)
    assert doc["project_name"] == text
    # Compact: outside strings there is no whitespace at all.
    assert out == json.dumps(doc, ensure_ascii=False, separators=(",", ":")).replace(
        "\\u007f", "\x7f")


def test_empty_architecture_document(tmp_path):
    out = vexlin_py.get_architecture(str(tmp_path / "a.grph"), "p")
    assert out == ('{"project_name":"p","languages":[],"top_files":[],"entry_points":[],'
                   '"packages":[],"summary":"0 nodes, 0 edges"}')


def test_escape_forms_are_the_short_ones(tmp_path):
    out = vexlin_py.get_architecture(str(tmp_path / "a.grph"), '\b\t\n\f\r\x00\x1b"\\/\x7fé')
    assert out.startswith('{"project_name":"\\b\\t\\n\\f\\r\\u0000\\u001b\\"\\\\/\x7fé"')
