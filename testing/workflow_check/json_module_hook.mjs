// Module load hook: serves a JSON file imported without an import attribute as a module whose
// default export is the parsed document. The workflow parser imports its schema that way, which
// Node refuses for a plain JSON module.
import { readFile } from "node:fs/promises";

export async function load(url, context, nextLoad) {
  if (url.startsWith("file:") && url.endsWith(".json")) {
    const text = await readFile(new URL(url), "utf8");
    JSON.parse(text);  // a malformed schema fails here, with the file's own parse error
    return { format: "module", source: `export default ${text};`, shortCircuit: true };
  }
  return nextLoad(url, context);
}
