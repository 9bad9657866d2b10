"""Benchmark peer: the program's analysis written with BeautifulSoup on lxml.

Fetches the page, decodes it as the program does for text/html without a charset (each byte one
character), parses it and prints the title and counts as one line of JSON: for each SRC
collection [length, elements with a non-empty src], then the other three counts. lxml's HTML
parser is not an HTML5 tree builder, so on unusual markup its tree can differ from the program's;
the benchmark reports such differences but only checks the program against the parse5 peer.

Usage: python3 peer_bs4.py URL
"""

import json
import re
import sys
import urllib.request

from bs4 import BeautifulSoup, NavigableString, Tag

ASCII_WHITESPACE = re.compile(r"[\t\n\f\r ]+")


def tokens(value):
    # BeautifulSoup splits rel into a list already; a string means it was left whole.
    if value is None:
        return []
    if isinstance(value, str):
        value = ASCII_WHITESPACE.split(value)
    return [token.lower() for token in value]


def analyse(soup):
    src = {name: [0, 0] for name in ("images", "scripts", "embeds", "applets", "plugins")}
    counts = {"stylesheets": 0, "links": 0, "forms": 0}
    title = None

    def bump(name, element):
        src[name][0] += 1
        if element.get("src"):
            src[name][1] += 1

    # Tree order with an explicit stack; the contents of a template do not count.
    stack = [soup]
    while stack:
        node = stack.pop()
        name = node.name
        if name in ("img", "image"):
            bump("images", node)
        elif name == "script":
            bump("scripts", node)
        elif name == "embed":
            bump("embeds", node)
            bump("plugins", node)
        elif name in ("applet", "object"):
            bump("applets", node)
        elif name in ("a", "area"):
            if node.has_attr("href"):
                counts["links"] += 1
        elif name == "form":
            counts["forms"] += 1
        elif name == "style":
            counts["stylesheets"] += 1
        elif name == "link":
            if "stylesheet" in tokens(node.get("rel")):
                counts["stylesheets"] += 1
        elif name == "title" and title is None:
            title = "".join(c for c in node.contents if type(c) is NavigableString)
        elif name == "template":
            continue
        stack.extend(child for child in reversed(node.contents) if isinstance(child, Tag))
    # The program's document gives the title as written: its text children joined, blanks and
    # line breaks kept (a title of blanks is printed as it is, not as "(none)").
    return {"title": title or "", **src, **counts}


def main():
    with urllib.request.urlopen(sys.argv[1], timeout=120) as response:
        data = response.read()
    result = analyse(BeautifulSoup(data.decode("latin-1"), "lxml"))
    result["bytes"] = len(data)
    print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main()
