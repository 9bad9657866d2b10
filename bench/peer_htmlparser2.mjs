// Bare-parse peer: the program's counts taken from the tree htmlparser2 builds (its DOM, through
// domhandler), for Node. htmlparser2 is a fast, forgiving parser that does not follow the HTML5
// tree construction rules (no implied elements, no foster parenting, no adoption agency, no
// namespaces), so its counts may differ from the program's on some pages; the bench notes where.
//
// Reads a page file, decodes it as the program does for text/html without a charset (each byte
// one character), parses it and prints the title and counts as one line of JSON, with "cpu_ms":
// the CPU time from the decoding to the counts, without starting Node and reading the file.
//
// Usage: node peer_htmlparser2.mjs --file PATH   (run from the folder that holds node_modules)
import { readFileSync } from 'node:fs';
import { parseDocument } from 'htmlparser2';

import { countTree } from './peer_counts.mjs';

// htmlparser2 has no namespaces: every element counts as an HTML one. Its elements carry
// `attribs`; `script` and `style` elements have types of their own, so that is the test.
function analyse(document) {
  return countTree(document, {
    children: (node) => node.children,
    element: (node) => (node.attribs !== undefined ? node.name : undefined),
    attribute: (node, name) => node.attribs[name],
    text: (node) => (node.type === 'text' ? node.data : undefined),
  });
}

if (process.argv[2] !== '--file' || process.argv.length !== 4) {
  process.stderr.write('usage: node peer_htmlparser2.mjs --file PATH\n');
  process.exit(2);
}
const bytes = readFileSync(process.argv[3]);
const start = process.cpuUsage();
const result = analyse(parseDocument(bytes.toString('latin1')));
const used = process.cpuUsage(start);
result.bytes = bytes.length;
result.cpu_ms = (used.user + used.system) / 1000;
process.stdout.write(JSON.stringify(result) + '\n');
