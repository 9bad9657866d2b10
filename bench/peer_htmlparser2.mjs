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

const ASCII_WHITESPACE = /[\t\n\f\r ]+/g;

function analyse(document) {
  const src = { images: [0, 0], scripts: [0, 0], embeds: [0, 0], applets: [0, 0], plugins: [0, 0] };
  let stylesheets = 0;
  let links = 0;
  let forms = 0;
  let title = null;
  const bump = (name, element) => {
    src[name][0] += 1;
    const value = element.attribs.src;
    if (value !== undefined && value !== '') src[name][1] += 1;
  };
  const stack = [document];
  while (stack.length > 0) {
    const node = stack.pop();
    if (node.attribs !== undefined) {
      switch (node.name) {
        case 'img': bump('images', node); break;
        case 'script': bump('scripts', node); break;
        case 'embed': bump('embeds', node); bump('plugins', node); break;
        case 'applet': case 'object': bump('applets', node); break;
        case 'a': case 'area': if (node.attribs.href !== undefined) links += 1; break;
        case 'form': forms += 1; break;
        case 'style': stylesheets += 1; break;
        case 'link': {
          const rel = node.attribs.rel;
          const tokens = rel === undefined ? [] : rel.toLowerCase().split(ASCII_WHITESPACE);
          if (tokens.includes('stylesheet')) stylesheets += 1;
          break;
        }
        case 'title':
          if (title === null) {
            title = node.children.filter((n) => n.type === 'text').map((n) => n.data).join('');
          }
          break;
        default: break;
      }
    }
    const children = node.children;
    if (children !== undefined) {
      for (let i = children.length - 1; i >= 0; i -= 1) stack.push(children[i]);
    }
  }
  return { title: title ?? '', ...src, stylesheets, links, forms };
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
