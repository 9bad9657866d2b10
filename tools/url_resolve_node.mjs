// The second opinion for scripts/urlcheck and the resolution tests: node's URL class over the
// same exchange as vexlor_url_resolve (lines of hex-encoded reference and base; out: the href
// or "!"). A base that does not parse leaves only references that are addresses by themselves.
import { createInterface } from "node:readline";

function resolve(input, base) {
  if (base === "") return URL.canParse(input) ? new URL(input).href : "!";
  if (!URL.canParse(base)) return URL.canParse(input) ? new URL(input).href : "!";
  return URL.canParse(input, base) ? new URL(input, base).href : "!";
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const line of lines) {
  const [input, base = ""] = line.split(" ");
  out.push(resolve(Buffer.from(input, "hex").toString("utf8"), Buffer.from(base, "hex").toString("utf8")));
  if (out.length >= 4096) {
    process.stdout.write(out.join("\n") + "\n");
    out.length = 0;
  }
}
if (out.length) process.stdout.write(out.join("\n") + "\n");
