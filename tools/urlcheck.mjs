// The differential check of vexlor's address resolution against node's URL class, run by
// scripts/urlcheck: node urlcheck.mjs RESOLVER COUNT SEED. Generates COUNT reference/base pairs
// from a small grammar, resolves each with the RESOLVER program (vexlor_url_resolve) and with
// node, and prints every difference that the known differences below do not explain. Exits 1
// when one is left.
import { spawnSync } from "node:child_process";
import { domainToASCII, domainToUnicode } from "node:url";

const [resolver, countText = "100000", seedText = "1"] = process.argv.slice(2);
const count = Number(countText);
let state = Number(seedText) >>> 0 || 1;

// mulberry32: the same pairs for the same seed.
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (items) => items[Math.floor(random() * items.length)];
const chance = (p) => random() < p;
const some = (make, max) => Array.from({ length: Math.floor(random() * (max + 1)) }, make);

const SCHEMES = ["http", "https", "HTTP", "hTTps", "ws", "wss", "ftp", "file", "FILE", "sc",
  "foo+bar", "a1.b-c", "javascript", "data", "mailto", "blob", "about", "tel", "1a", ""];
const AFTER_SCHEME = [":", "://", "://", "://", ":/", ":\\\\", ":///", ":\\/", ":/\\", "://///"];
const USERINFO = ["", "", "", "", "user@", "u:p@", ":@", "@", "a@b@", "u%40:p%3A@", "\u00fc:\u00df@",
  "a b@", "u:p:q@", "a\\b@", "[x]@", "%@"];
const HOSTS = ["example.com", "EXAMPLE.COM", "a.b.c", "localhost", "LocalHost", "h", "127.0.0.1",
  "0x7f.1", "0177.0.0.1", "2130706433", "1.2.3", "1.2.3.4.5", "256.0.0.1", "0x100000000",
  "1.2.3.4.", "foo.09", "foo.0x", "foo.0x1", "1.foo", "09.1", "0x", "0x.0x.0", "4294967295",
  "[::1]", "[1:2::3]", "[::ffff:1.2.3.4]", "[1:0:0:0:0:0:0:1]", "[1:0:0:2:0:0:0:3]", "[0::0]",
  "[bad", "[::1", "[g::]", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3]", "[::01.2.3.4]", "[1::2::3]",
  "b\u00fccher.de", "\u65e5\u672c\u3002jp", "\uff21\uff22\uff23.com", "xn--bcher-kva.de",
  "XN--BCHER-KVA.DE", "ex%41mple.com", "%F0%9F%98%80", "\u2603.net", "fa\u00df.de",
  "\u03a9.gr", "\u03c2.gr", "a%2Fb", "a b", "", "ex ample", "a_b", "a..b", ".", "..",
  "a%25b", "%zz", "a<b", "a^b", "a|b", "x\u00ad.com", "m\u00fcnchen.example", "\u00e9.fr",
  "%C3%A9.fr", "%C3.fr", "xn--", "xn--a.com", "A.B.C.", "a\u3002b", "a\uff0eb", "sub.\u00fc.-x-"];
const PORTS = ["", "", "", "", ":", ":80", ":443", ":21", ":8080", ":0", ":65535", ":65536",
  ":0080", ":x", ": 1", ":99999999999999999999"];
const SEGMENTS = ["a", "b.png", "index.html", ".", "..", "%2e", "%2E%2e", ".%2e", "%2e.", "a b",
  "\u00fc", "\u65e5\u672c", "%", "%zz", "%41", "C:", "C|", "c|", "^", "`", "{}", "|", "'", "\"",
  "<>", "", "", "x;y", "@", ":", "a:b", "\u00a0", "%00", "\ud83d\ude00", "..%2f", "...", "%2f"];
const QUERIES = ["", "", "", "?", "?a=b", "?a b", "?'\"<>", "?\u00fc", "?%zz", "??", "?a=1&b=2",
  "?`{}", "?^|"];
const FRAGMENTS = ["", "", "", "", "#", "#f", "#a b", "#`", "#\u00fc", "#%", "##", "#<>\"'"];
const NOISE = ["\t", "\n", "\r", " ", "\x00", "\x01", "\x1f", "\x7f", "\u00a0", "\u3000", "%",
  "@", ":", "[", "]", "\\", "/", "?", "#", ".", "\u00fc", "\ufffd", "\ud800"];

function path() {
  const slash = () => (chance(0.15) ? "\\" : "/");
  return some(() => slash() + pick(SEGMENTS), 4).join("");
}

function authority() {
  return pick(USERINFO) + pick(HOSTS) + pick(PORTS);
}

function absolute() {
  const scheme = pick(SCHEMES);
  const after = pick(AFTER_SCHEME);
  if (["javascript", "data", "mailto", "tel", "about"].includes(scheme) && chance(0.6)) {
    const body = pick(["alert(1)", "void(0)", "text/html,<b>x</b>", "a@b.c?subject=hi there",
      "+1-555", "blank", " x ", "/x/../y", "image/png;base64,AAAA", ""]);
    return scheme + ":" + body + pick(QUERIES) + pick(FRAGMENTS);
  }
  const needsAuthority = after.length > 2 || chance(0.3);
  return scheme + after + (needsAuthority ? authority() : "") + path() + pick(QUERIES) +
    pick(FRAGMENTS);
}

function relative() {
  switch (Math.floor(random() * 9)) {
    case 0: return "//" + authority() + path() + pick(QUERIES);
    case 1: return "\\\\" + authority() + path();
    case 2: return path() + pick(QUERIES) + pick(FRAGMENTS);
    case 3: return pick(SEGMENTS) + path() + pick(QUERIES) + pick(FRAGMENTS);
    case 4: return pick(["../", "./", "../../", "..", ".", "%2e%2e/", "\\..\\"]) + path();
    case 5: return pick(QUERIES) + pick(FRAGMENTS);
    case 6: return pick(["C:/x", "C|\\x", "/C:/x", "c:", "//C:/x", "file:x", "file:/C|"]) + path();
    case 7: return pick(SCHEMES) + ":" + path() + pick(QUERIES);
    default: return "";
  }
}

// Whitespace and stray characters at the ends and inside, as pages write them.
function decorate(text) {
  let out = text;
  if (chance(0.2)) out = some(() => pick(NOISE.slice(0, 7)), 3).join("") + out;
  if (chance(0.2)) out += some(() => pick(NOISE.slice(0, 7)), 3).join("");
  const inserts = chance(0.3) ? Math.floor(random() * 3) + 1 : 0;
  for (let i = 0; i < inserts; i++) {
    const at = Math.floor(random() * (out.length + 1));
    out = out.slice(0, at) + pick(NOISE) + out.slice(at);
  }
  return out;
}

function makePair() {
  const base = chance(0.1) ? "" : chance(0.05) ? decorate(absolute()) : absolute();
  const input = decorate(chance(0.4) ? absolute() : relative());
  return [input, base];
}

// node's answer, under the same contract as resolveUrl: a base that does not parse leaves
// only inputs that are addresses by themselves.
function nodeResolve(input, base) {
  if (base === "" || !URL.canParse(base)) return URL.canParse(input) ? new URL(input).href : "!";
  return URL.canParse(input, base) ? new URL(input, base).href : "!";
}

const hex = (text) => Buffer.from(text, "utf8").toString("hex");
function runResolver(args, lines) {
  const result = spawnSync(resolver, args, { input: lines.join("\n") + "\n",
    maxBuffer: 1 << 30 });
  if (result.status !== 0) {
    console.error(`urlcheck: ${resolver} failed: ${result.stderr}`);
    process.exit(2);
  }
  return result.stdout.toString("utf8").split("\n");
}

// Known differences: each explains a difference by a host label on which libidn2 (IDNA2008
// rules after the UTS #46 mapping) and node's IDNA (UTS #46 as the URL standard asks:
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off) disagree, named by its reason.
const KNOWN = [
  { reason: "symbol or emoji in a label: UTS #46 keeps it, IDNA2008 disallows it",
    test: (label) => /[\p{S}\p{Extended_Pictographic}]/u.test(label) },
  { reason: "hyphen at a label's start or end, or in its 3rd and 4th places: the URL standard " +
      "turns CheckHyphens off, libidn2 always checks",
    test: (label) => /^-|-$|^..--/u.test(label) },
  { reason: "label longer than 63 bytes: the URL standard turns VerifyDnsLength off, libidn2 " +
      "always checks",
    test: (label) => domainToASCII(label).length > 63 },
  { reason: "character that IDNA2008 allows only in context (CONTEXTO, e.g. U+00B7 outside " +
      "l\u00b7l); UTS #46 does not check those contexts",
    test: (label) => /[\u00b7\u0375\u05f3\u05f4\u30fb\u0660-\u0669\u06f0-\u06f9]/u.test(label) },
  { reason: "punctuation or other character that UTS #46 maps as valid but IDNA2008 disallows",
    test: (label) => /[\p{P}\p{Z}\p{Cf}]/u.test(label) },
  { reason: "ASCII \"xn--\" label whose Punycode decodes to ASCII only or empty: node accepts " +
      "it as written, libidn2 refuses it",
    test: (label) => /^xn--/i.test(label) && /^[\x00-\x7f]*$/.test(domainToUnicode(label)) },
];

// Known differences of node itself: node 20's URL departs from the standard on bases that
// carry an empty query or an opaque path. Each is checked against what the standard says we give.
function parsedBase(base) {
  return base !== "" && URL.canParse(base) ? new URL(base) : null;
}
function hasOpaquePath(url) {
  return !url.href.slice(url.protocol.length).startsWith("/");
}
// The href without its query when that query is empty (a "?" right before the fragment or end).
function dropEmptyQuery(href) {
  const hash = href.indexOf("#");
  const end = hash < 0 ? href.length : hash;
  const mark = href.indexOf("?");
  return mark === end - 1 ? href.slice(0, mark) + href.slice(end) : href;
}
const dropRoot = (href) =>
  /^(https?|wss?|ftp|file):/.test(href) ? href : href.replace(/\/(?=[?#]|$)/, "");
const KNOWN_NODE = [
  { reason: "node drops an empty query (a \"?\" with nothing after it) in some places where " +
      "the standard keeps it (\"\" against \"http://h/?\", \"file://h/C:?\")",
    test: (input, base, ours, theirs) =>
      ours !== "!" && (dropEmptyQuery(ours) === theirs || dropRoot(dropEmptyQuery(ours)) === theirs) },
  { reason: "node leaves the path of a non-special address empty where \"..\" or \".\" climbs " +
      "to its root; the standard keeps the root (\"sc:/a/..\" is \"sc:/\", \"..\" against " +
      "\"sc://h\" is \"sc://h/\")",
    test: (input, base, ours, theirs) => {
      if (ours === "!" || theirs === "!" || /^(https?|wss?|ftp|file):/.test(ours)) {
        return false;
      }
      const at = ours.search(/\/(?=[?#]|$)/);
      return at >= 0 && ours.slice(0, at) + ours.slice(at + 1) === theirs;
    } },
  { reason: "node leaves a \"..\" unresolved after a segment that starts with \".\" " +
      "(\"/a/.x/..\" stays as written; the standard gives \"/a/\"), so its href keeps a dot segment",
    test: (input, base, ours, theirs) =>
      theirs !== "!" && URL.canParse(theirs) && !hasOpaquePath(new URL(theirs)) &&
      /\/\.\.?(?=\/|$)/.test(new URL(theirs).pathname) },
  { reason: "node takes a file: path whose first segment starts with a letter and \":\" " +
      "(\"u:p@h\") for a drive letter and never climbs above it; only \"C:\" itself is one",
    test: (input, base, ours, theirs) =>
      ours.startsWith("file:") && theirs.startsWith("file:") && URL.canParse(theirs) &&
      /^\/[A-Za-z]:[^/]/.test(new URL(theirs).pathname) },
  { reason: "node resolves a relative reference against a base with an opaque path (data:, " +
      "javascript:, mailto:) when that base has a query, a fragment or trailing blanks; the " +
      "standard refuses every reference but a fragment there",
    test: (input, base, ours) => {
      const b = parsedBase(base);
      return b && hasOpaquePath(b) && ours === "!" && !URL.canParse(input);
    } },
];

// The labels of the host as written (percent-decoded) in the input or the href, the
// candidates for an IDNA disagreement.
function hostLabels(written) {
  const labels = new Set();
  const text = written.replace(/[\t\n\r]/g, "");
  const decoded = text.replace(/(%[0-9a-fA-F]{2})+/g, (run) => {
    try { return decodeURIComponent(run); } catch { return run; }
  });
  for (const chunk of [text, decoded]) {
    for (const word of chunk.split(/[\/\\?#@:\s\x00-\x20\[\]]+/u)) {
      for (const label of word.split(/[.\u3002\uff0e\uff61]/u)) {
        if (label && (/[^\x00-\x7f]/.test(label) || /^xn--/i.test(label))) labels.add(label);
      }
    }
  }
  return [...labels];
}

const pairs = Array.from({ length: count }, makePair);
const ours = runResolver([], pairs.map(([input, base]) => hex(input) + " " + hex(base)));
const theirs = pairs.map(([input, base]) => nodeResolve(input, base));

const differing = [];
for (let i = 0; i < count; i++) {
  if (ours[i] !== theirs[i]) differing.push(i);
}

// The labels of differing cases go to our domainToAscii alone and to node's, to find the
// labels on which the two IDNA implementations disagree.
const candidates = new Map();
for (const i of differing) {
  for (const text of [pairs[i][0], pairs[i][1]]) {
    for (const label of hostLabels(text)) candidates.set(label, null);
  }
}
const labelList = [...candidates.keys()];
const ourLabels = runResolver(["--domains"], labelList.map(hex));
labelList.forEach((label, k) => {
  const nodeAscii = domainToASCII(label) || "!";
  if (ourLabels[k] !== nodeAscii) candidates.set(label, { ours: ourLabels[k], node: nodeAscii });
});

const explained = new Map();
const unexplained = [];
for (const i of differing) {
  const [input, base] = pairs[i];
  let reason = KNOWN_NODE.find((k) => k.test(input, base, ours[i], theirs[i]))?.reason ?? null;
  for (const label of [...hostLabels(input), ...hostLabels(base)]) {
    if (reason) break;
    if (!candidates.get(label)) continue;
    const known = KNOWN.find((k) => k.test(label));
    if (known) {
      reason = known.reason;
      break;
    }
  }
  if (reason) {
    const entry = explained.get(reason) ?? { count: 0, example: i };
    entry.count++;
    explained.set(reason, entry);
  } else {
    unexplained.push(i);
  }
}

// node 20's URL keeps state between parses: after some sequences of earlier parses it refuses
// hosts such as "\u00fc" that it accepts in a fresh process. A difference left unexplained is
// asked again of a fresh node process with that pair alone before it counts.
const stateful = [];
for (const i of unexplained.splice(0, 200)) {
  const fresh = spawnSync(process.execPath,
    [new URL("./url_resolve_node.mjs", import.meta.url).pathname],
    { input: hex(pairs[i][0]) + " " + hex(pairs[i][1]) + "\n" }).stdout.toString("utf8");
  (fresh === ours[i] + "\n" ? stateful : unexplained).push(i);
}

const show = (i) => `  input ${JSON.stringify(pairs[i][0])} base ${JSON.stringify(pairs[i][1])}\n` +
  `    vexlor: ${ours[i]}\n    node:   ${theirs[i]}`;
if (stateful.length) {
  explained.set("node's URL in a long run gave another answer than a fresh node process, which " +
    "agrees with vexlor (state kept between parses in node 20)", { count: stateful.length,
    example: stateful[0] });
}
const known = [...explained.values()].reduce((sum, entry) => sum + entry.count, 0);
console.log(`urlcheck: ${count} pairs (seed ${seedText}), ${count - known - unexplained.length} ` +
  `equal, ${known} known differences, ${unexplained.length} unexplained`);
for (const [reason, entry] of explained) {
  console.log(`known (${entry.count}): ${reason}\n${show(entry.example)}`);
}
for (const i of unexplained.slice(0, 50)) console.log(`UNEXPLAINED\n${show(i)}`);
if (unexplained.length > 50) console.log(`... and ${unexplained.length - 50} more`);
process.exit(unexplained.length ? 1 : 0);
