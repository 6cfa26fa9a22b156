// The package as a web developer's tools see it: package.json's entry points
// exist, its version is the library's, and vesk.d.ts declares exactly the
// values the module exports.
import { readFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const pkg = JSON.parse(readFileSync(join(root, "package.json"), "utf8"));
const problems = [];
for (const entry of [pkg.main, pkg.types, pkg.exports["."].default, pkg.exports["."].types,
                     ...pkg.files]) {
  if (!existsSync(join(root, entry))) problems.push(`missing ${entry}`);
}
const module = await import(join(root, pkg.main));
if (module.VERSION !== pkg.version) {
  problems.push(`version ${pkg.version} in package.json, ${module.VERSION} in the library`);
}
const declared = new Set([...readFileSync(join(root, pkg.types), "utf8")
  .matchAll(/^export (?:const|class|function) (\w+)/gm)].map((m) => m[1]));
const exported = new Set(Object.keys(module));
for (const name of exported) if (!declared.has(name)) problems.push(`${name} has no type`);
for (const name of declared) if (!exported.has(name)) problems.push(`${name} is not exported`);
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`package ${pkg.name} ${pkg.version}: ${exported.size} exports, all typed`);
