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

const HTML_NS = 'http://www.w3.org/1999/xhtml';
const ASCII_WHITESPACE = /[\t\n\f\r ]+/g;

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

function analyse(document) {
  const src = { images: [0, 0], scripts: [0, 0], embeds: [0, 0], applets: [0, 0], plugins: [0, 0] };
  let stylesheets = 0;
  let links = 0;
  let forms = 0;
  let title = null;
  const bump = (name, element) => {
    src[name][0] += 1;
    const value = attribute(element, 'src');
    if (value !== undefined && value !== '') src[name][1] += 1;
  };
  // Explicit stack in tree order; template contents live in `content`, outside childNodes,
  // so they are never visited.
  const stack = [document];
  while (stack.length > 0) {
    const node = stack.pop();
    if (node.tagName !== undefined && node.namespaceURI === HTML_NS) {
      switch (node.tagName) {
        case 'img': bump('images', node); break;
        case 'script': bump('scripts', node); break;
        case 'embed': bump('embeds', node); bump('plugins', node); break;
        case 'applet': case 'object': bump('applets', node); break;
        case 'a': case 'area': if (attribute(node, 'href') !== undefined) links += 1; break;
        case 'form': forms += 1; break;
        case 'style': stylesheets += 1; break;
        case 'link': {
          const rel = attribute(node, 'rel');
          const tokens = rel === undefined ? [] : rel.toLowerCase().split(ASCII_WHITESPACE);
          if (tokens.includes('stylesheet')) {
            stylesheets += 1;
          }
          break;
        }
        case 'title':
          if (title === null) {
            title = node.childNodes.filter((n) => n.nodeName === '#text')
              .map((n) => n.value).join('');
          }
          break;
        default: break;
      }
    }
    const children = node.childNodes;
    if (children !== undefined) {
      for (let i = children.length - 1; i >= 0; i -= 1) stack.push(children[i]);
    }
  }
  // The program's document gives the title as written: its text children joined, blanks and
  // line breaks kept (a title of blanks is printed as it is, not as "(none)").
  return { title: title ?? '', ...src, stylesheets, links, forms };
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
