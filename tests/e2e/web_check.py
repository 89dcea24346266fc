#!/usr/bin/python3
"""The walls' web files read by reference parsers, for the end-to-end tests.

  web_check.py html FILE...   parse each page as an HTML5 parser must (html5lib, strict: any
                              parse error fails), and check that it holds no script: no
                              script element, no event handler attribute, no javascript: URL,
                              and a Content-Security-Policy of default-src 'none'
  web_check.py feed FILE      read an Atom feed with feedparser, check what RFC 4287 requires
                              of a feed and its entries, and print each entry's id and title,
                              one entry a line, separated by a tab

Exit status 0 when every check holds, 1 with the reason on standard error otherwise.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

ATOM = "{http://www.w3.org/2005/Atom}"
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")
ABSOLUTE_IRI = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:\S+$")


class Failed(Exception):
    pass


def check_page(path):
    import html5lib

    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    with open(path, "rb") as page:
        try:
            document = parser.parse(page, transport_encoding="utf-8")
        except html5lib.html5parser.ParseError as error:
            raise Failed(f"{path}: not valid HTML5: {error} at {parser.errors}") from error
    if document.find(".//script") is not None:
        raise Failed(f"{path}: holds a script element")
    for element in document.iter():
        for name, value in element.attrib.items():
            if name.lower().startswith("on"):
                raise Failed(f"{path}: <{element.tag}> has an event handler {name}")
            if value.strip().lower().startswith("javascript:"):
                raise Failed(f"{path}: <{element.tag} {name}> is a javascript: URL")
    policies = [
        meta.get("content", "")
        for meta in document.iter("meta")
        if meta.get("http-equiv", "").lower() == "content-security-policy"
    ]
    if not any("default-src 'none'" in policy for policy in policies):
        raise Failed(f"{path}: no Content-Security-Policy of default-src 'none'")
    if document.find(".//meta[@name='viewport']") is None:
        raise Failed(f"{path}: no viewport")


def only_child(element, name, where):
    found = element.findall(ATOM + name)
    if len(found) != 1:
        raise Failed(f"{where} has {len(found)} atom:{name} elements, not one")
    return found[0]


def check_feed(path):
    import feedparser

    parsed = feedparser.parse(path)
    if parsed.bozo:
        raise Failed(f"{path}: feedparser: {parsed.bozo_exception}")
    if parsed.version != "atom10":
        raise Failed(f"{path}: read as {parsed.version!r}, not Atom 1.0")
    root = ElementTree.parse(path).getroot()
    if root.tag != ATOM + "feed":
        raise Failed(f"{path}: the root is {root.tag}")
    ids = [only_child(root, "id", "the feed").text]
    only_child(root, "title", "the feed")
    dates = [only_child(root, "updated", "the feed").text]
    feed_has_author = bool(root.findall(ATOM + "author"))
    entries = root.findall(ATOM + "entry")
    for number, entry in enumerate(entries, 1):
        where = f"entry {number}"
        ids.append(only_child(entry, "id", where).text)
        only_child(entry, "title", where)
        dates.append(only_child(entry, "updated", where).text)
        if not feed_has_author and not entry.findall(ATOM + "author"):
            raise Failed(f"{where} has no author, and neither has the feed")
        alternate = [
            link for link in entry.findall(ATOM + "link") if link.get("rel", "alternate") == "alternate"
        ]
        if not entry.findall(ATOM + "content") and not alternate:
            raise Failed(f"{where} has neither content nor an alternate link")
    for iri in ids:
        if not iri or not ABSOLUTE_IRI.match(iri):
            raise Failed(f"{path}: the id {iri!r} is no absolute IRI")
    if len(set(ids)) != len(ids):
        raise Failed(f"{path}: ids repeat")
    for date in dates:
        if not date or not RFC3339.match(date):
            raise Failed(f"{path}: the date {date!r} is not RFC 3339")
    if len(parsed.entries) != len(entries):
        raise Failed(f"{path}: feedparser read {len(parsed.entries)} of {len(entries)} entries")
    for entry in parsed.entries:
        print(f"{entry.id}\t{entry.title}")


def main(args):
    try:
        if len(args) >= 2 and args[0] == "html":
            for path in args[1:]:
                check_page(path)
        elif len(args) == 2 and args[0] == "feed":
            check_feed(args[1])
        else:
            raise Failed(__doc__)
    except Failed as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
