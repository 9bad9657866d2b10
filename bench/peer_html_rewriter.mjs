// Bare-parse peer: the program's counts taken with html-rewriter-wasm (a streaming HTML rewriter
// compiled to WebAssembly), for Node. It tokenizes the page as the HTML standard does but builds
// no tree: the counts come from its element handlers as start tags stream past, so elements the
// tree construction would move, drop or imply are counted as written. It reads the bytes as
// UTF-8; the title of a page with bytes above 0x7F may differ from the program's.
//
// Reads a page file, streams it through the rewriter in 64 KiB writes (its output thrown away)
// and prints the title and counts as one line of JSON, with "cpu_ms": the CPU time from the first
// write to the counts, without starting Node, loading the module and reading the file.
//
// Usage: node peer_html_rewriter.mjs --file PATH   (run from the folder that holds node_modules)
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const { HTMLRewriter } = createRequire(import.meta.url)('html-rewriter-wasm');
const ASCII_WHITESPACE = /[\t\n\f\r ]+/g;
const HTML_NS = 'http://www.w3.org/1999/xhtml';
const CHUNK = 64 * 1024;

async function analyse(bytes) {
  const src = { images: [0, 0], scripts: [0, 0], embeds: [0, 0], applets: [0, 0], plugins: [0, 0] };
  const counts = { stylesheets: 0, links: 0, forms: 0 };
  let title = null;
  let inTitle = false;
  const html = (element) => element.namespaceURI === HTML_NS;
  const bump = (...names) => ({
    element(element) {
      if (!html(element)) return;
      const value = element.getAttribute('src');
      for (const name of names) {
        src[name][0] += 1;
        if (value !== null && value !== '') src[name][1] += 1;
      }
    },
  });
  const count = (name, check = () => true) => ({
    element(element) {
      if (html(element) && check(element)) counts[name] += 1;
    },
  });
  const rewriter = new HTMLRewriter(() => {})
    .on('img', bump('images'))
    .on('script', bump('scripts'))
    .on('embed', bump('embeds', 'plugins'))
    .on('applet', bump('applets'))
    .on('object', bump('applets'))
    .on('a[href]', count('links'))
    .on('area[href]', count('links'))
    .on('form', count('forms'))
    .on('style', count('stylesheets'))
    .on('link[rel]', count('stylesheets', (element) =>
      element.getAttribute('rel').toLowerCase().split(ASCII_WHITESPACE).includes('stylesheet')))
    .on('title', {
      element(element) {
        if (title !== null || !html(element)) return;
        title = '';
        inTitle = true;
      },
      text(chunk) {
        if (!inTitle) return;
        title += chunk.text;
        if (chunk.lastInTextNode) inTitle = false;
      },
    });
  try {
    for (let at = 0; at < bytes.length; at += CHUNK) {
      await rewriter.write(bytes.subarray(at, at + CHUNK));
    }
    await rewriter.end();
  } finally {
    rewriter.free();
  }
  return { title: title ?? '', ...src, ...counts };
}

if (process.argv[2] !== '--file' || process.argv.length !== 4) {
  process.stderr.write('usage: node peer_html_rewriter.mjs --file PATH\n');
  process.exit(2);
}
const bytes = readFileSync(process.argv[3]);
const start = process.cpuUsage();
const result = await analyse(bytes);
const used = process.cpuUsage(start);
result.bytes = bytes.length;
result.cpu_ms = (used.user + used.system) / 1000;
process.stdout.write(JSON.stringify(result) + '\n');
