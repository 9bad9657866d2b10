"""Benchmark peer of the JSON report: a script that a person would write with requests and
BeautifulSoup to get the same fields for a list of pages. Reads one address a line from standard
input and writes one JSON object a line: the address, the final address and the redirects, the
status, Content-Type, title, for each SRC collection its count and every element's SRC with the
address it resolves to (urljoin against the first base href or the final address), and the three
other counts.

Usage: python3 peer_json_report.py < urls.txt
"""

import json
import sys
from urllib.parse import urljoin

import requests
from bs4 import BeautifulSoup

COLLECTIONS = (("images", ("img",)), ("scripts", ("script",)), ("embeds", ("embed",)),
               ("applets", ("applet", "object")), ("plugins", ("embed",)))


def report(url, http=requests):
    """The line of one address; `http` is what makes the GET: the requests module, or a
    requests.Session whose connections stay open for the next address."""
    line = {"url": url}
    try:
        response = http.get(url, timeout=30, headers={"Accept-Encoding": "identity"})
    except requests.RequestException as failure:
        line["error"] = {"kind": type(failure).__name__, "message": str(failure)}
        return line
    line["final_url"] = response.url
    line["redirects"] = [{"status": r.status_code, "location": r.headers.get("Location")}
                         for r in response.history]
    line["status"] = response.status_code
    line["content_type"] = response.headers.get("Content-Type")
    soup = BeautifulSoup(response.content.decode("latin-1"), "lxml")
    title = soup.find("title")
    line["title"] = title.get_text() if title else None
    base_element = soup.find("base", href=True)
    base = urljoin(response.url, base_element["href"]) if base_element else response.url
    for name, tags in COLLECTIONS:
        items = []
        # The contents of a template are not part of the page.
        for element in soup.find_all(tags):
            if element.find_parent("template") is not None:
                continue
            src = element.get("src") or None
            items.append({"src": src, "url": urljoin(base, src.strip()) if src else None})
        line[name] = {"count": sum(1 for item in items if item["src"]), "items": items}
    line["stylesheets"] = len(soup.find_all("style")) + len(
        [link for link in soup.find_all("link") if "stylesheet" in (link.get("rel") or [])])
    line["links"] = len(soup.find_all(["a", "area"], href=True))
    line["forms"] = len(soup.find_all("form"))
    line["error"] = None if response.ok else {"kind": "HTTPError", "message": str(response.status_code)}
    return line


def main():
    for raw in sys.stdin:
        url = raw.strip()
        if "." not in url:
            continue
        if not url.startswith("http"):
            url = "http://" + url
        sys.stdout.write(json.dumps(report(url), ensure_ascii=False) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
