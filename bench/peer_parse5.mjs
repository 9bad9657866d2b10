// Benchmark peer: the program's analysis written with parse5, a standards HTML5 parser for Node.
// Fetches the page, decodes it as the program does for text/html without a charset (each byte
// one character), parses it and prints the title and counts as one line of JSON:
// for each SRC collection [length, elements with a non-empty src], then the other three counts.
//
// With --file it is the bare parse instead: it reads a page file (no fetch) and adds "cpu_ms",
// the CPU time from the decoding to the counts, without starting Node and reading the file.
//
// Usage: node peer_parse5.mjs URL          (run from the folder that holds node_modules/parse5)
//        node peer_parse5.mjs --file PATH
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { parse } from 'parse5';

import { countTree } from './peer_counts.mjs';

const HTML_NS = 'http://www.w3.org/1999/xhtml';

function fetchBytes(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, (response) => {
      if (response.statusCode !== 200) {
        reject(new Error(`HTTP ${response.statusCode}`));
        response.resume();
        return;
      }
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(Buffer.concat(chunks)));
      response.on('error', reject);
    });
    request.on('error', reject);
  });
}

function attribute(element, name) {
  for (const attr of element.attrs) {
    if (attr.name === name) return attr.value;
  }
  return undefined;
}

// Template contents live in `content`, outside childNodes, so they are never visited.
function analyse(document) {
  return countTree(document, {
    children: (node) => node.childNodes,
    element: (node) => (node.tagName !== undefined && node.namespaceURI === HTML_NS
      ? node.tagName : undefined),
    attribute,
    text: (node) => (node.nodeName === '#text' ? node.value : undefined),
  });
}

let result;
if (process.argv[2] === '--file') {
  const bytes = readFileSync(process.argv[3]);
  const start = process.cpuUsage();
  result = analyse(parse(bytes.toString('latin1')));
  const used = process.cpuUsage(start);
  result.bytes = bytes.length;
  result.cpu_ms = (used.user + used.system) / 1000;
} else {
  const bytes = await fetchBytes(process.argv[2]);
  result = analyse(parse(bytes.toString('latin1')));
  result.bytes = bytes.length;
}
process.stdout.write(JSON.stringify(result) + '\n');
