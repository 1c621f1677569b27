// Every golden result text through JSON.parse: Object.keys in the order of
// the key lists copied from the result tables, recursively for nested
// records. Usage: node check_goldens.mjs TESTDATA_DIR
import fs from "node:fs";
import path from "node:path";

const root = process.argv[2];
const lists = {};
for (const f of fs.readdirSync(path.join(root, "result_keys")).sort()) {
  if (!f.endsWith(".txt") || f === "codes.txt") continue;
  const entries = fs
    .readFileSync(path.join(root, "result_keys", f), "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => l.trim().split(/\s+/));
  lists[f.slice(0, -4)] = entries.map(([key, nested]) => ({ key, nested }));
}

const failures = [];
function check(value, record, where) {
  if (value === null) return;
  if (Array.isArray(value)) {
    value.forEach((e, i) => check(e, record, `${where}[${i}]`));
    return;
  }
  if (typeof value !== "object") {
    failures.push(`${where}: expected an object of ${record}, found ${JSON.stringify(value)}`);
    return;
  }
  const expected = lists[record].map((e) => e.key);
  const keys = Object.keys(value);
  if (JSON.stringify(keys) !== JSON.stringify(expected)) {
    failures.push(`${where}: keys of ${record} differ:\n  got      ${keys}\n  expected ${expected}`);
    return;
  }
  for (const { key, nested } of lists[record]) {
    if (nested) check(value[key], nested, `${where}.${key}`);
  }
}

const dir = path.join(root, "results");
const goldens = fs.readdirSync(dir).filter((f) => f.endsWith(".json")).sort();
for (const g of goldens) {
  const [record, form] = g.split(".");
  if (!lists[record]) {
    failures.push(`${g}: no key list`);
    continue;
  }
  const text = fs.readFileSync(path.join(dir, g), "utf8").replace(/\n$/, "");
  check(JSON.parse(text), record, `${record}.${form}`);
}
if (failures.length > 0) {
  console.log(failures.join("\n"));
  process.exit(1);
}
console.log(`ok: ${goldens.length} golden texts`);
