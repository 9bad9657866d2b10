#!/usr/bin/env python3
"""Checks the JSON report of a run: every line parses with the strict parser, ends in LF alone, is
valid against the schema and, where it met its bound, is cut at one place; with a text report of
the same pages, each object's counts are that report's. Prints what is wrong and exits 1; silent
with 0 when all holds.

    check_json_report.py SCHEMA JSON_LINES_FILE [TEXT_REPORT_FILE]
"""
import json
import re
import sys

import jsonschema

TYPES = ["images", "scripts", "embeds", "applets", "plugins"]
TAGS = ["image", "script", "embed", "applet", "plugin"]
# The other collections and the attribute their items carry.
ELEMENTS = {"stylesheets": "href", "links": "href", "forms": "action"}
# Every collection in the line's order, with its items' attribute.
COLLECTIONS = [(kind, "src") for kind in TYPES] + list(ELEMENTS.items())


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def text_counts(text):
    """The counts of each report in a text run, in order."""
    reports = []
    for block in text.split("__ Count of \"SRC=\" Attribs per Element Type _____\r\n")[1:]:
        counts = {}
        for kind, tag in zip(TYPES, TAGS):
            counts[kind] = int(re.search(r"^ <" + tag + r">:\t(-?\d+)\r$", block, re.M).group(1))
        for key, label in (("stylesheets", " Stylesheets: "), ("links", " Links \\(href\\):"),
                           ("forms", " Forms:       ")):
            counts[key] = int(re.search("^" + label + r"\t(-?\d+)\r$", block, re.M).group(1))
        reports.append(counts)
    return reports


def cut_problems(value):
    """What breaks the rule of a line that met its bound: the urls are cut at one place, so every
    element with a value from the first truncated collection's last one on has a null url, and
    every collection from there on that holds such an element says it was cut."""
    problems = []
    cut = False
    # The resources come after the collections and take from the same bound; an item with an
    # empty value has no url to cut.
    for kind, attribute in COLLECTIONS + [("resources", "value")]:
        collection = value.get(kind)
        if not isinstance(collection, dict) or not isinstance(collection.get("items"), list):
            continue
        # An empty SRC or resource resolves to nothing; an empty href or action to the page.
        no_url = (None, "") if attribute in ("src", "value") else (None,)
        with_src = [item for item in collection["items"]
                    if isinstance(item, dict) and item.get(attribute) not in no_url]
        truncated = collection.get("truncated") is True
        if cut and with_src and not truncated:
            problems.append("%s follows a cut but is not truncated" % kind)
        if truncated:
            if not with_src or with_src[-1].get("url") is not None:
                problems.append("%s is truncated but its last url is not null" % kind)
            if cut and any(item.get("url") is not None for item in with_src):
                problems.append("%s has a url after the cut" % kind)
            cut = True
    return problems


def checks_cut(value):
    """Whether the line's checks met its bound (its urls did not: they come first)."""
    return any(isinstance(value.get(kind), dict) and value[kind].get("truncated") is True
               and all(item.get("url") is not None for item in value[kind].get("items", [])
                       if isinstance(item, dict) and item.get(
                           "value" if kind == "resources" else "href") not in (None, ""))
               and any(isinstance(item, dict) and "check" in item
                       for item in value[kind].get("items", []))
               for kind in ("links", "resources"))


def check_cut_problems(value):
    """The same rule for the checks of --check, which take from the bound after the rest of the
    line: from the first http or https url whose check was cut on, every check is null, and each
    collection from there on that holds such an item says it was cut."""
    problems = []
    cut = False
    for kind in ("links", "resources"):
        collection = value.get(kind)
        if not isinstance(collection, dict) or not isinstance(collection.get("items"), list):
            continue
        items = [item for item in collection["items"] if isinstance(item, dict) and "check" in item]
        if not items:
            continue
        checked = [item for item in items
                   if isinstance(item.get("url"), str) and re.match("https?://", item["url"])]
        truncated = collection.get("truncated") is True
        if cut and any(item["check"] is not None for item in checked):
            problems.append("%s has a check after the cut" % kind)
        if cut and checked and not truncated:
            problems.append("%s follows a cut of checks but is not truncated" % kind)
        if truncated and checked and checked[-1]["check"] is None:
            cut = True
    return problems


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    data = open(sys.argv[2], "rb").read()
    problems = []
    if data and not data.endswith(b"\n"):
        problems.append("the output does not end with LF")
    if b"\r" in data:
        problems.append("a CR in the output")
    objects = []
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            line = raw.decode("utf-8")
            value = json.loads(line, parse_constant=reject_constant)
        except ValueError as failure:
            problems.append("line %d does not parse: %s" % (number, failure))
            continue
        for error in validator.iter_errors(value):
            problems.append("line %d: %s at %s" % (number, error.message, list(error.absolute_path)))
        if isinstance(value, dict):
            problems.extend("line %d: %s" % (number, problem) for problem in cut_problems(value)
                            if not checks_cut(value))
            problems.extend("line %d: %s" % (number, problem)
                            for problem in check_cut_problems(value))
        objects.append(value)
    if len(sys.argv) > 3:
        text = open(sys.argv[3], "rb").read().decode("utf-8", "replace")
        expected = text_counts(text)
        if len(expected) != len(objects):
            problems.append("%d text reports, %d objects" % (len(expected), len(objects)))
        for number, (counts, value) in enumerate(zip(expected, objects), 1):
            got = {kind: value[kind]["count"] for kind in TYPES + list(ELEMENTS)}
            if got != counts:
                problems.append("line %d: counts %s, text report %s" % (number, got, counts))
            for kind in TYPES:
                items = value[kind]["items"]
                if value[kind]["count"] != sum(1 for item in items if item["src"]):
                    problems.append("line %d: %s count is not its items with a non-empty src"
                                    % (number, kind))
            for kind in ELEMENTS:
                if value[kind]["count"] != len(value[kind]["items"]):
                    problems.append("line %d: %s count is not its items" % (number, kind))
            # The same elements (their urls may differ where the line met its bound).
            if [item["src"] for item in value["plugins"]["items"]] != [
                    item["src"] for item in value["embeds"]["items"]]:
                problems.append("line %d: plugins are not the embeds" % number)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
