// The second opinion on the JSON report's resources: parses each page with parse5 (scripting
// disabled, as vexlor parses), picks the same elements and attributes, splits srcset with the
// parse-srcset package and resolves with node's URL, and compares the list with the
// "resources" of vexlor's line for that page. Prints each difference; exit code 1 when any.
//
//   node resources_node.mjs MODULES_FOLDER JSON_LINES_FILE PAGE_FILE...
//
// MODULES_FOLDER holds node_modules/parse5 and node_modules/parse-srcset; the pages come in the
// order of the lines.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, linesFile, ...pages] = process.argv.slice(2);
const modules = resolve(folder);
const { parse } = await import(pathToFileURL(join(modules, 'node_modules/parse5/dist/index.js')));
const parseSrcset = createRequire(join(modules, 'package.json'))('parse-srcset');
// The package tells of the candidates it drops on the console; that is not the comparison's.
console.log = () => {};

const HTML = 'http://www.w3.org/1999/xhtml';
const SVG = 'http://www.w3.org/2000/svg';
const XLINK = 'http://www.w3.org/1999/xlink';
const RELS = ['stylesheet', 'icon', 'preload', 'modulepreload', 'manifest'];

const asciiLower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const attr = (node, name, ns) =>
  node.attrs.find((a) => a.name === name && (a.namespace || undefined) === ns)?.value;

// The elements in tree order; a template's contents are not in the document.
function* elements(document) {
  const pending = [...document.childNodes].reverse();
  while (pending.length) {
    const node = pending.pop();
    if (node.attrs) yield node;
    if (node.childNodes) pending.push(...[...node.childNodes].reverse());
  }
}

function resources(document) {
  const items = [];
  const add = (element, attribute, value, rel) => {
    if (value === undefined) return;
    items.push(rel === undefined ? { element, attribute, value } : { element, attribute, rel, value });
  };
  const addSrcset = (node, element) => {
    const srcset = attr(node, 'srcset');
    if (srcset === undefined) return;
    // The package predates the standard's rule that drops a candidate with an h but no w.
    for (const c of parseSrcset(srcset)) if (!(c.h && !c.w)) add(element, 'srcset', c.url);
  };
  for (const node of elements(document)) {
    const name = node.tagName;
    if (node.namespaceURI === SVG) {
      if (name === 'image' || name === 'use') {
        const href = attr(node, 'href');
        if (href !== undefined) add(name, 'href', href);
        else add(name, 'xlink:href', attr(node, 'href', XLINK));
      }
      continue;
    }
    if (node.namespaceURI !== HTML) continue;
    switch (name) {
      case 'img':
        add('img', 'src', attr(node, 'src'));
        addSrcset(node, 'img');
        break;
      case 'source': {
        const parent = node.parentNode;
        if (parent?.namespaceURI === HTML && ['picture', 'video', 'audio'].includes(parent.tagName)) {
          add('source', 'src', attr(node, 'src'));
          addSrcset(node, 'source');
        }
        break;
      }
      case 'link': {
        const rel = attr(node, 'rel');
        if (rel !== undefined && asciiLower(rel).split(/[\t\n\f\r ]+/).some((t) => RELS.includes(t)))
          add('link', 'href', attr(node, 'href'), rel);
        break;
      }
      case 'video':
        add('video', 'src', attr(node, 'src'));
        add('video', 'poster', attr(node, 'poster'));
        break;
      case 'object':
        add('object', 'data', attr(node, 'data'));
        break;
      case 'input':
        if (asciiLower(attr(node, 'type') ?? '') === 'image') add('input', 'src', attr(node, 'src'));
        break;
      case 'script': case 'iframe': case 'frame': case 'audio': case 'track': case 'embed':
        add(name, 'src', attr(node, 'src'));
        break;
    }
  }
  return items;
}

function baseOf(document, address) {
  for (const node of elements(document)) {
    if (node.namespaceURI !== HTML || node.tagName !== 'base') continue;
    const href = attr(node, 'href');
    if (href === undefined) continue;
    try { return new URL(href, address).href; } catch { return address; }
  }
  return address;
}

const lines = readFileSync(linesFile, 'utf8').split('\n').filter((l) => l !== '');
let differences = 0;
if (lines.length !== pages.length) {
  console.error(`${lines.length} lines for ${pages.length} pages`);
  differences++;
}
lines.forEach((text, index) => {
  const line = JSON.parse(text);
  const document = parse(readFileSync(pages[index], 'utf8'), { scriptingEnabled: false });
  const base = baseOf(document, line.final_url);
  const expected = resources(document).map((item) => {
    let url = null;
    if (item.value !== '') try { url = new URL(item.value, base).href; } catch {}
    return { ...item, url };
  });
  const got = line.resources.items;
  if (line.resources.count !== got.length) {
    console.error(`${pages[index]}: count ${line.resources.count} for ${got.length} items`);
    differences++;
  }
  for (let i = 0; i < Math.max(got.length, expected.length); ++i) {
    const a = JSON.stringify(got[i]);
    const b = JSON.stringify(expected[i]);
    if (a !== b) {
      console.error(`${pages[index]} item ${i}:\n  vexlor ${a}\n  node   ${b}`);
      differences++;
    }
  }
});
process.exit(differences ? 1 : 0);
