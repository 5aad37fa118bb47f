"""Builds the user guide (Markdown under guide/) and the API reference, which
autodoc reads from the installed module's own docstrings.

The build runs with warnings as errors and nitpicky references, so a guide
page that names a class or method the module does not have, an included
example that is gone, a docstring that does not parse, or a public name of
the module without a reference page all fail it.
"""
import re
from pathlib import Path

import lxkit2

project = "lxkit2"
release = version = lxkit2.__version__
language = "zh_CN"

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.napoleon",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
templates_path = ["_templates"]
# Working notes of the developers, not pages of the guide.
exclude_patterns = ["design.md", "progress.md", "_build"]

myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 3

autosummary_generate = True
autodoc_member_order = "bysource"
autodoc_docstring_signature = True
# The constructor's arguments are documented on __init__.
autoclass_content = "both"
napoleon_google_docstring = True
napoleon_numpy_docstring = False

html_theme = "alabaster"
html_title = f"lxkit2 {release}"

nitpicky = True
# Types named in docstrings and signatures that live outside this package.
nitpick_ignore_regex = [
    ("py:class", r"(pandas|numpy|datetime|typing|collections\.abc)\..*"),
    ("py:class", r"(bool|int|float|str|list|dict|tuple|object|None|Exception|type)"),
    ("py:class", r"(collections\.abc\.)?(Iterator|Iterable|Callable|Sequence|Mapping)(\[.*\])?"),
    ("py:class", r"(optional|Any|DataFrame|Series)"),
    ("py:obj", r"None"),
]

# The extension's classes live in lxkit2.lxkit2 and are used as lxkit2.X.
_INNER_MODULE = re.compile(r"\blxkit2\.lxkit2\.")


def _public_names():
    return {name for name in dir(lxkit2) if not name.startswith("_") and isinstance(getattr(lxkit2, name), type)}


def _check_reference_covers_module(app):
    from sphinx.util import logging

    index = (Path(app.srcdir) / "api" / "index.md").read_text(encoding="utf-8")
    # The entries of the autosummary tables: one class name alone on an indented line.
    listed = set(re.findall(r"^ +([A-Z]\w*)$", index, re.MULTILINE))
    logger = logging.getLogger(__name__)
    for name in sorted(_public_names() - listed):
        logger.warning("lxkit2.%s has no page in the API reference (docs/api/index.md)", name)
    for name in sorted(listed - _public_names()):
        logger.warning("docs/api/index.md lists %s, which lxkit2 does not have", name)


def _strip_inner_module(app, what, name, obj, options, signature, return_annotation):
    if signature is not None:
        signature = _INNER_MODULE.sub("lxkit2.", signature)
    if return_annotation is not None:
        return_annotation = _INNER_MODULE.sub("lxkit2.", return_annotation)
    return signature, return_annotation


# Google-style attribute docstrings begin with "type: description"; a property
# whose first sentence merely contains a colon (a time of day, a gloss in
# brackets) would lose its start to a made-up type. An empty type before the
# sentence ("": ...) keeps it whole.
_TYPE_BEFORE_COLON = re.compile(r"^[A-Za-z_][\w.\[\], |]*$")


def _strip_inner_module_in_docstring(app, what, name, obj, options, lines):
    # Overloaded methods list their signatures in the docstring.
    lines[:] = [_INNER_MODULE.sub("lxkit2.", line) for line in lines]


def _keep_property_sentences(app, what, name, obj, options, lines):
    if what not in ("property", "attribute") or not lines or ":" not in lines[0]:
        return
    if not _TYPE_BEFORE_COLON.match(lines[0].split(":", 1)[0].strip()):
        lines[0] = ": " + lines[0]


def setup(app):
    app.connect("builder-inited", _check_reference_covers_module)
    app.connect("autodoc-process-signature", _strip_inner_module)
    # Before napoleon (priority 500) reads the docstring.
    app.connect("autodoc-process-docstring", _keep_property_sentences, priority=400)
    app.connect("autodoc-process-docstring", _strip_inner_module_in_docstring)
