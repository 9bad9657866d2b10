"""Deterministic test pages for the benchmark.

Every page is built from a fixed seed, so the same page kind always gives the same bytes (the
benchmark prints each page's SHA-256 to show it). The pages hold the markup the report looks at
in the forms real pages use: style sheets in link and style elements (also "alternate
stylesheet"), scripts with and without src, images (also an <image> tag, which the parser turns
into img, and img without src), embed, object and applet, links in a and area (and a without
href), forms, a template whose contents must not count, character references and bytes above
0x7F (the page is served as text/html without a charset, so each byte is one character).

Other benchmarks can use the pages too: `python3 bench/pages.py KIND [FOLDER]` writes one
(into bench/work/pages by default) and prints its path, size and SHA-256.

The hostile shapes (SHAPES, ensure_shape) are pages of one piece of markup repeated up to a size
in MiB, the shapes on which a parser's time can grow faster than the page: deep nesting, and one
element with very many attributes. They are the bytes of the shapes of bench/parse_bench.cpp, so
every parser of the benchmark reads the same files.

Page kinds:
  typical   about 200 KB, about 40 elements with a SRC value: an ordinary article page
  large     about 5 MB: a long listing page with a few hundred images
  long      about 50 MB, text-heavy like a long document, a few hundred elements with SRC
  dense     about 50 MB of deep, markup-dense content (many small elements, attributes and
            references per KB), a few hundred elements with SRC
"""

import hashlib
import os
import random

# Bumped whenever the generator's output changes, so cached pages are rebuilt.
GENERATOR_VERSION = 3

KINDS = {
    # kind: (target size in bytes, body generator name)
    "typical": (200 * 1000, "article"),
    "large": (5 * 1000 * 1000, "listing"),
    "long": (50 * 1000 * 1000, "document"),
    "dense": (50 * 1000 * 1000, "dense"),
}
DEFAULT_KINDS = ["typical", "large", "long", "dense"]

WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his from at which "
    "but have an they you were her she there been one all we their has would when if so no will "
    "more can who out up them into do any time about some could than what other only new these "
    "two may first then its also after know over such through most where much should well "
    "people down own just because good each those feel seem how high too place little world "
    "very still nation hand old life tell write become here show house both between need mean "
    "call develop under last right move thing general school never same another begin while "
    "number part turn real leave might want point form off child few small since against ask "
    "late home interest large person end open public follow during present without again hold "
    "govern around possible head consider word program problem however lead system set order "
    "eye plan run keep face fact group play stand increase early course change help line "
    # A few words with bytes above 0x7F: UTF-8 on disk, read as one character per byte.
    "caf\u00e9 na\u00efve \u00fcber r\u00e9sum\u00e9 \u2014"
).split()


class Writer:
    """Collects the page as text pieces; encodes to UTF-8 bytes at the end."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.parts = []
        self.size = 0
        self.images = 0

    def add(self, text):
        self.parts.append(text)
        self.size += len(text)  # characters; close enough to bytes for sizing

    def words(self, low, high):
        rng = self.rng
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high)))

    def sentence_run(self, low, high, markup_every):
        """Text with occasional inline markup and character references."""
        rng = self.rng
        out = []
        for i in range(rng.randint(low, high)):
            word = rng.choice(WORDS)
            roll = rng.random()
            if markup_every and i % markup_every == markup_every - 1:
                kind = rng.randrange(4)
                if kind == 0:
                    word = f"<em>{word}</em>"
                elif kind == 1:
                    word = f'<a href="/wiki/{word}_{i}">{word}</a>'
                elif kind == 2:
                    word = f"<code>{word}()</code>"
                else:
                    word = f"<strong>{word}</strong>"
            elif roll < 0.01:
                word = rng.choice(["&amp;", "&lt;tag&gt;", "&#8212;", "&nbsp;", "&copy", "&#x41;"])
            out.append(word)
        return " ".join(out) + "."

    def image(self, path_prefix="/img/photo"):
        self.images += 1
        n = self.images
        width = 160 + (n * 37) % 480
        return (f'<img src="{path_prefix}-{n:05d}.jpg" alt="{self.words(2, 5)}" '
                f'width={width} height="{width * 2 // 3}" loading="lazy">')


def head(w, kind):
    w.add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
    w.add(f"<title>\n  Bench page ({kind}) &amp; caf\u00e9 \u2014 vexlor\n</title>\n")
    w.add('<meta name="viewport" content="width=device-width, initial-scale=1">\n')
    w.add('<link rel="stylesheet" href="/css/site.css">\n')
    w.add('<link rel="stylesheet" href="http://static.example.test/css/theme.css" '
          'media="screen">\n')
    w.add('<LINK REL="Alternate StyleSheet" HREF="/css/contrast.css" title="High contrast">\n')
    w.add('<link rel="icon" href="/favicon.ico">\n'
          '<link rel="preload" href="/font.woff2" as="font">\n')
    w.add("<style>\nbody { font: 16px/1.5 serif; margin: 0 auto; max-width: 48em }\n"
          "nav a { padding: 0 .5em } img { max-width: 100% }\n</style>\n")
    w.add('<script src="http://static.example.test/js/analytics.js" async></script>\n')
    w.add('<script src="/js/app.js" defer></script>\n<script SRC=/js/vendor.js></script>\n')
    w.add("<script>window.dataLayer = window.dataLayer || []; if (1 < 2 && 3 > 2) {}</script>\n")
    w.add('<script type="application/ld+json">{"@type": "Article", "name": "x < y"}</script>\n')
    w.add("</head>\n")


def navigation(w, links):
    w.add('<body class="page">\n<header>\n<nav>\n<ul>\n')
    for i in range(links):
        w.add(f'<li><a href="/section/{i}/{w.rng.choice(WORDS)}">{w.words(1, 3)}</a></li>\n')
    w.add('<li><a name="top">anchor without href</a></li>\n</ul>\n</nav>\n')
    w.add('<form action="/search" method="get"><input name="q" type="search">'
          '<input type="image" src="/img/go.png" alt="go"></form>\n</header>\n')


def special_elements(w, n):
    """The rarer elements of the collections, once per call."""
    w.add(f'<figure><image src="/img/legacy-{n}.gif" alt="legacy tag"><figcaption>'
          f"{w.words(3, 8)}</figcaption></figure>\n")
    w.add('<p><img alt="no source"> <img src="" alt="empty source"></p>\n')
    w.add(f'<embed src="/media/clip-{n}.swf" type="application/x-shockwave-flash" width=320>\n')
    w.add(f'<object data="/media/movie-{n}.mp4" type="video/mp4"><param name="autoplay" '
          f'value="false"></object>\n')
    w.add(f'<applet code="Widget{n}.class" width=100 height=50>fallback text</applet>\n')
    w.add(f'<iframe src="/frame/{n}.html" title="frame"></iframe>\n')
    w.add('<map name="regions"><area shape="rect" coords="0,0,10,10" href="/region/a" alt="a">'
          '<area shape="rect" coords="10,10,20,20" alt="no href"></map>\n')
    w.add('<template id="row"><tr><td><img src="/img/in-template.png"><a href="/t">t</a>'
          "<script src=/js/template.js></script><style>p{}</style></td></tr></template>\n")
    w.add(f'<form action="/comment/{n}" method="post"><textarea name="c"></textarea>'
          '<button type="submit">Send</button></form>\n')
    w.add(f'<script src="/js/widget-{n}.js"></script><script>var n = {n};</script>\n')


def footer(w):
    w.add('<footer><p>&copy; 2026 Bench &amp; Co. <a href="#top">Top</a></p>'
          '<style>footer { color: #555 }</style></footer>\n</body>\n</html>\n')


def body_article(w, target):
    navigation(w, 60)
    w.add("<main>\n<article>\n<h1>" + w.words(4, 9) + "</h1>\n")
    special_elements(w, 1)
    # About 200 KB with about 30 pictures: one picture every 6 to 7 KB of text.
    paragraph = 0
    while w.size < target - 4000:
        paragraph += 1
        if paragraph % 12 == 1:
            w.add(f"<h2 id=\"s{paragraph}\">{w.words(3, 7)}</h2>\n")
        w.add("<p>" + w.sentence_run(60, 140, 17) + "</p>\n")
        if paragraph % 10 == 3:
            w.add(f"<figure>{w.image()}<figcaption>{w.words(4, 10)}</figcaption></figure>\n")
        if paragraph % 25 == 10:
            w.add("<ul>" + "".join(f"<li>{w.words(3, 9)}</li>" for _ in range(6)) + "</ul>\n")
    w.add("</article>\n</main>\n")
    footer(w)


def body_listing(w, target):
    navigation(w, 200)
    w.add("<main>\n<h1>" + w.words(3, 6) + "</h1>\n")
    special_elements(w, 1)
    # About 5 MB with about 400 images: one card with a thumbnail every 12 KB.
    item = 0
    while w.size < target - 4000:
        item += 1
        w.add(f'<section class="card" id="item-{item}">\n<h2><a href="/item/{item}">'
              f"{w.words(3, 8)}</a></h2>\n")
        w.add(w.image("/thumb/card") + "\n")
        for _ in range(w.rng.randint(14, 24)):
            w.add("<p>" + w.sentence_run(60, 160, 23) + "</p>\n")
        w.add(f'<p class="meta"><a href="/user/{item % 97}">{w.rng.choice(WORDS)}</a> '
              f"&middot; {item % 59} comments</p>\n</section>\n")
        if item % 100 == 50:
            special_elements(w, item)
    w.add("</main>\n")
    footer(w)


def body_document(w, target):
    navigation(w, 40)
    w.add("<main>\n<article>\n<h1>" + w.words(4, 9) + "</h1>\n")
    special_elements(w, 1)
    # About 50 MB of running text in chapters; a figure about every 200 KB (about 250 in all).
    chapter = 0
    since_figure = 0
    while w.size < target - 4000:
        chapter += 1
        w.add(f'<section id="chapter-{chapter}">\n<h2>Chapter {chapter}: {w.words(2, 6)}</h2>\n')
        for _ in range(w.rng.randint(40, 80)):
            start = w.size
            w.add("<p>" + w.sentence_run(120, 260, 61) + "</p>\n")
            since_figure += w.size - start
            if since_figure > 200 * 1000:
                since_figure = 0
                w.add(f"<figure>{w.image('/figures/fig')}<figcaption>{w.words(5, 12)}"
                      "</figcaption></figure>\n")
        if chapter % 40 == 20:
            special_elements(w, chapter)
        w.add("</section>\n")
    w.add("</article>\n</main>\n")
    footer(w)


def body_dense(w, target):
    navigation(w, 100)
    w.add("<main>\n")
    special_elements(w, 1)
    # About 50 MB of small elements: tables, nested lists and spans with attributes and
    # references, a few words each; a picture about every 150 KB.
    block = 0
    since_figure = 0
    rng = w.rng
    while w.size < target - 4000:
        block += 1
        start = w.size
        choice = block % 3
        if choice == 0:
            rows = []
            for r in range(rng.randint(10, 30)):
                cells = "".join(
                    f'<td class="c{c}" data-v="{rng.randrange(1000)}"><span>{rng.choice(WORDS)}'
                    f"</span>&nbsp;<b>{rng.randrange(100)}</b></td>"
                    for c in range(rng.randint(4, 8)))
                rows.append(f'<tr id="r{block}-{r}">{cells}</tr>')
            w.add('<table class="grid"><tbody>' + "".join(rows) + "</tbody></table>\n")
        elif choice == 1:
            items = "".join(
                f'<li><a href="/n/{block}/{i}" title="{rng.choice(WORDS)}">{rng.choice(WORDS)}'
                f'</a><ul><li><i>{rng.choice(WORDS)}</i></li><li><span class="x">&amp;'
                f"{rng.choice(WORDS)}</span></li></ul></li>" for i in range(rng.randint(10, 40)))
            w.add(f"<ul class=\"tree\">{items}</ul>\n")
        else:
            spans = "".join(
                f'<div class="d{i % 7}"><span lang="en" data-i="{i}">{rng.choice(WORDS)}</span>'
                f"<br><small>{rng.choice(WORDS)} &lt;{i}&gt;</small></div>"
                for i in range(rng.randint(20, 60)))
            w.add(f"<div class=\"blk\">{spans}</div>\n")
        since_figure += w.size - start
        if since_figure > 150 * 1000:
            since_figure = 0
            w.add(w.image("/dense/pic") + "\n")
        if block % 5000 == 2500:
            special_elements(w, block)
    w.add("</main>\n")
    footer(w)


BODIES = {
    "article": body_article,
    "listing": body_listing,
    "document": body_document,
    "dense": body_dense,
}


def generate(kind):
    target, body = KINDS[kind]
    w = Writer(seed=f"vexlor-bench-{kind}-{GENERATOR_VERSION}")
    head(w, kind)
    BODIES[body](w, target)
    return "".join(w.parts).encode("utf-8")


def ensure_page(kind, folder):
    """Writes the page of this kind into `folder` unless an identical generation is there.

    Returns (path, size in bytes, SHA-256 hex)."""
    path = os.path.join(folder, f"{kind}.html")
    stamp_path = path + ".stamp"
    stamp = f"{GENERATOR_VERSION} {hashlib.sha256(open(__file__, 'rb').read()).hexdigest()}"
    if os.path.exists(path) and os.path.exists(stamp_path):
        with open(stamp_path) as f:
            if f.read().split("\n")[0] == stamp:
                data = open(path, "rb").read()
                return path, len(data), hashlib.sha256(data).hexdigest()
    data = generate(kind)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    with open(stamp_path, "w") as f:
        f.write(stamp + "\n")
    return path, len(data), hashlib.sha256(data).hexdigest()


# Hostile shapes: name -> (piece of markup for the i-th repetition, text before, text after).
# Without a DOCTYPE, as in bench/parse_bench.cpp: the page is parsed in quirks mode.
SHAPES = {
    "nested div": (lambda i: "<div>", "", ""),
    "nested ul li": (lambda i: "<ul><li>", "", ""),
    "nested dl dt": (lambda i: "<dl><dt>", "", ""),
    "nested font": (lambda i: "<font>", "", ""),
    "nested i b": (lambda i: "<i><b>", "", ""),
    "nested table cells": (lambda i: "<table><tr><td>", "", ""),
    "attributes on one element": (lambda i: f" a{i}=x", "<div", ">"),
    # Shapes the growth check found: attributes merged into body and html by later start tags,
    # and formatting elements whose attributes differ between p elements.
    "body attributes, spans": (lambda i: f"<body a{i}=x><span c>", "", ""),
    "body attributes": (lambda i: f"<body a{i}=x>", "", ""),
    "html attributes, b": (lambda i: f"<html a{i}=x><b c>", "", ""),
    "b xN between p": (lambda i: f"<b x{i}><p>", "", ""),
}
MIB = 1 << 20


def shape_bytes(name, mib):
    """The shape's page: its piece repeated until the page holds at least `mib` MiB, as
    bench/parse_bench.cpp's repeatTo builds it. Returns (bytes, number of pieces)."""
    piece, before, after = SHAPES[name]
    parts = [before]
    size = len(before)
    count = 0
    while size < mib * MIB:
        p = piece(count)
        parts.append(p)
        size += len(p)
        count += 1
    parts.append(after)
    return "".join(parts).encode("ascii"), count


def ensure_shape(name, mib, folder):
    """Writes the shape's page of `mib` MiB into `folder` unless it is there already.

    Returns (path, size in bytes, number of pieces: the nesting depth in pieces or the number
    of attributes)."""
    slug = name.replace(" ", "-")
    path = os.path.join(folder, f"shape-{slug}-{mib}mib.html")
    data, count = shape_bytes(name, mib)
    if not (os.path.exists(path) and os.path.getsize(path) == len(data)
            and open(path, "rb").read() == data):
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    return path, len(data), count


if __name__ == "__main__":
    import sys

    if len(sys.argv) not in (2, 3) or sys.argv[1] not in KINDS:
        sys.exit(f"usage: {sys.argv[0]} {{{','.join(KINDS)}}} [FOLDER]")
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[2] if len(sys.argv) == 3 else os.path.join(here, "work", "pages")
    os.makedirs(folder, exist_ok=True)
    print(*ensure_page(sys.argv[1], folder))
