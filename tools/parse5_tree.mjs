// The differential check's other side: parses pages with parse5 (scripting disabled) and
// prints each tree in html5lib's tree-construction format, as vexlor_html5_tree --batch does.
// Input on standard input: pages as "<byte count>\n<bytes>"; run with NODE_PATH unset and the
// working folder holding node_modules/parse5.
import { parse } from 'parse5';
import { readFileSync } from 'node:fs';

const input = readFileSync(0);
const NS = {
  'http://www.w3.org/2000/svg': 'svg ',
  'http://www.w3.org/1998/Math/MathML': 'math ',
};
const ATTR_NS = {
  'http://www.w3.org/1999/xlink': 'xlink ',
  'http://www.w3.org/XML/1998/namespace': 'xml ',
  'http://www.w3.org/2000/xmlns/': 'xmlns ',
};

function dump(document) {
  const lines = [];
  const pending = [];
  for (let i = document.childNodes.length - 1; i >= 0; --i) pending.push([document.childNodes[i], 0]);
  while (pending.length) {
    const [node, depth] = pending.pop();
    const pad = '| ' + '  '.repeat(depth);
    if (node.nodeName === '#documentType') {
      const ids = node.publicId || node.systemId ? ` "${node.publicId}" "${node.systemId}"` : '';
      lines.push(`${pad}<!DOCTYPE ${node.name}${ids}>`);
    } else if (node.nodeName === '#comment') {
      lines.push(`${pad}<!-- ${node.data} -->`);
    } else if (node.nodeName === '#text') {
      lines.push(`${pad}"${node.value}"`);
    } else {
      lines.push(`${pad}<${NS[node.namespaceURI] || ''}${node.tagName}>`);
      const attrs = node.attrs.map((a) => [(a.namespace ? ATTR_NS[a.namespace] || '' : '') + a.name, a.value]);
      attrs.sort((x, y) => (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0));
      for (const [name, value] of attrs) lines.push(`| ${'  '.repeat(depth + 1)}${name}="${value}"`);
      if (node.content) {
        lines.push(`| ${'  '.repeat(depth + 1)}content`);
        const kids = node.content.childNodes;
        for (let i = kids.length - 1; i >= 0; --i) pending.push([kids[i], depth + 2]);
      }
    }
    const kids = node.childNodes || [];
    if (!node.content) for (let i = kids.length - 1; i >= 0; --i) pending.push([kids[i], depth + 1]);
  }
  return lines.join('\n') + '\n';
}

let at = 0;
const out = [];
while (at < input.length) {
  const newline = input.indexOf(10, at);
  if (newline < 0) break;
  const length = parseInt(input.subarray(at, newline).toString('latin1'), 10);
  const page = input.subarray(newline + 1, newline + 1 + length).toString('utf8');
  out.push('#page\n' + dump(parse(page, { scriptingEnabled: false })));
  at = newline + 1 + length;
}
process.stdout.write(out.join(''));
