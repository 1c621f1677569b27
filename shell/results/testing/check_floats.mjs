// Float texts from stdin ("<hex bits> <text>" per line): the page's
// String(JSON.parse(text)) is the text itself, without the ".0" that an
// integral value carries ("-0.0" reads as 0, which String() writes "0").
import readline from "node:readline";

const rl = readline.createInterface({ input: process.stdin });
let count = 0;
const bad = [];
for await (const line of rl) {
  const [bits, text] = line.split(" ");
  const shown = String(JSON.parse(text));
  let expected = text.endsWith(".0") ? text.slice(0, -2) : text;
  if (expected === "-0") expected = "0";
  if (shown !== expected) bad.push(`${bits}: ${text} shows as ${shown}`);
  count++;
}
if (count < 100000) bad.push(`only ${count} values`);
if (bad.length > 0) {
  console.log(bad.slice(0, 20).join("\n"));
  process.exit(1);
}
console.log(`ok: ${count} floats`);
